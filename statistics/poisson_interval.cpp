// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/poisson_interval.h"

#include <boost/math/special_functions/gamma.hpp>

namespace vadrel::statistics {

Interval poissonInterval(uint64_t count, double confidence) {
    const double alpha = 1 - confidence;
    const auto n = static_cast<double>(count);
    // chi2(p; 2k)/2 is the inverse of the regularised lower incomplete gamma function P(k, x).
    const double lower = count == 0 ? 0.0 : boost::math::gamma_p_inv(n, alpha / 2);
    const double upper = boost::math::gamma_p_inv(n + 1, 1 - alpha / 2);
    return {lower, upper};
}

RateEstimate estimateRate(uint64_t counts, double seconds) {
    RateEstimate estimate;
    estimate.counts = counts;
    estimate.seconds = seconds;
    if (seconds <= 0) return estimate;
    const double perMinute = 60.0 / seconds;
    const Interval interval = poissonInterval(counts);
    estimate.cpm = static_cast<double>(counts) * perMinute;
    estimate.cpmInterval = {interval.lower * perMinute, interval.upper * perMinute};
    return estimate;
}

}  // namespace vadrel::statistics
