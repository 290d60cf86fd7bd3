// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Confidence intervals for counted pulses and the rates made from them.
#include <cstdint>

namespace vadrel::statistics {

struct Interval {
    double lower = 0;
    double upper = 0;
};

// The exact (Garwood) two-sided interval for the mean of a Poisson count n: the chi-square
// quantiles chi2(a/2; 2n)/2 and chi2(1-a/2; 2n+2)/2, with the lower bound 0 for n = 0.
Interval poissonInterval(uint64_t count, double confidence = 0.95);

struct RateEstimate {
    uint64_t counts = 0;
    double seconds = 0;
    double cpm = 0;
    Interval cpmInterval;  // 95 %
};

// counts in seconds (> 0) as counts per minute with the exact interval.
RateEstimate estimateRate(uint64_t counts, double seconds);

}  // namespace vadrel::statistics
