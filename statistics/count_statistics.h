// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The counts of a measurement since its reset: totals, the latest interval, the mean, and moving
// averages over the last minutes. Each tick costs O(1): the averages keep running sums over a
// ring of ticks that reaches back only as far as the longest window.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "statistics/poisson_interval.h"

namespace vadrel::statistics {

inline constexpr std::array<int, 4> kAveragingWindowsMinutes{1, 5, 10, 60};
inline constexpr int kLongestWindowMinutes = 60;

class CountStatistics {
  public:
    CountStatistics();

    void reset();
    // One interval has ended: its pulses and its length. deadTimeSeconds corrects the pulses
    // that the accumulated dose is made of.
    void addTick(uint64_t pulses, int64_t durationNs, double deadTimeSeconds = 0);

    uint64_t ticks() const { return tickCount_; }
    int64_t elapsedNs() const { return elapsedNs_; }
    uint64_t totalPulses() const { return totalPulses_; }
    // The pulses since the reset with each interval's dead-time correction.
    double correctedPulses() const { return correctedPulses_; }

    // Empty until a tick with a length has come.
    std::optional<RateEstimate> lastInterval() const;
    std::optional<RateEstimate> mean() const;
    // windowMinutes is one of kAveragingWindowsMinutes. The window holds the latest ticks that
    // together cover at least that long (when the run is that long), so it may reach one
    // interval further back.
    std::optional<RateEstimate> movingAverage(int windowMinutes) const;
    // How long the latest ticks have been without a pulse.
    int64_t silenceNs() const { return silenceNs_; }

  private:
    struct Tick {
        uint64_t pulses;
        int64_t durationNs;
    };
    struct WindowSum {
        int64_t lengthNs = 0;
        uint64_t firstTick = 0;  // absolute tick number of the window's oldest tick
        uint64_t pulses = 0;
        int64_t durationNs = 0;
    };
    const Tick& tickAt(uint64_t absolute) const { return ring_[absolute - ringStart_]; }

    std::deque<Tick> ring_;
    uint64_t ringStart_ = 0;  // absolute number of ring_.front()
    std::array<WindowSum, kAveragingWindowsMinutes.size()> windows_;
    uint64_t tickCount_ = 0;
    int64_t elapsedNs_ = 0;
    uint64_t totalPulses_ = 0;
    double correctedPulses_ = 0;
    int64_t silenceNs_ = 0;
};

}  // namespace vadrel::statistics
