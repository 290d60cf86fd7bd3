// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When the simulated counter tube's CTS line changes: a pure schedule over the clock, with no
// thread of its own, so it can be checked edge by edge.
#include <cstdint>
#include <optional>
#include <random>

namespace vadrel::serial {

struct ScheduledEdge {
    int64_t due = 0;  // clock value (ns) at which the line changes
    bool rising = false;
};

class PulseSchedule {
  public:
    // Pulses per minute; regular spacing or Poisson arrivals drawn from `seed`.
    PulseSchedule(double ratePerMinute, bool regular, uint64_t seed);

    // The tube gets power at t0: a regular train pulses at t0 + k * spacing (k >= 1), a random
    // one after exponential gaps.
    void start(int64_t t0);
    // Power goes: no further pulse starts; one in progress still ends. Take every edge due up
    // to now first.
    void stop();

    std::optional<ScheduledEdge> next() const;
    // Takes the edge that next() names.
    void pop();

    bool ctsHigh() const { return high_; }
    bool running() const { return running_; }
    int64_t pulseWidthNs() const { return widthNs_; }

    // An offset this far ahead counts as never.
    static constexpr int64_t kNever = INT64_C(4'000'000'000'000'000'000);

  private:
    std::optional<int64_t> nextRiseAfter(int64_t earliest);

    double spacingNs_ = 0;  // mean gap between pulse starts; 0 when the rate is 0
    bool regular_ = false;
    int64_t widthNs_ = 0;
    std::mt19937_64 random_;
    std::exponential_distribution<double> gap_{1.0};

    bool running_ = false;
    bool high_ = false;
    int64_t t0_ = 0;
    int64_t pulseIndex_ = 0;  // regular: index k of the next pulse
    std::optional<int64_t> nextRise_;
    int64_t fallAt_ = 0;
};

}  // namespace vadrel::serial
