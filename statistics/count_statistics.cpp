// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/count_statistics.h"

#include <algorithm>

#include "statistics/tube.h"

namespace vadrel::statistics {

namespace {
constexpr int64_t kNsPerMinute = INT64_C(60'000'000'000);

std::optional<RateEstimate> rateOf(uint64_t pulses, int64_t durationNs) {
    if (durationNs <= 0) return std::nullopt;
    return estimateRate(pulses, static_cast<double>(durationNs) * 1e-9);
}
}  // namespace

CountStatistics::CountStatistics() {
    reset();
}

void CountStatistics::reset() {
    ring_.clear();
    ringStart_ = 0;
    for (std::size_t i = 0; i < windows_.size(); ++i)
        windows_[i] = WindowSum{.lengthNs = kAveragingWindowsMinutes[i] * kNsPerMinute};
    tickCount_ = 0;
    elapsedNs_ = 0;
    totalPulses_ = 0;
    correctedPulses_ = 0;
    silenceNs_ = 0;
}

void CountStatistics::addTick(uint64_t pulses, int64_t durationNs, double deadTimeSeconds) {
    durationNs = std::max<int64_t>(durationNs, 0);
    ring_.push_back({pulses, durationNs});
    ++tickCount_;
    elapsedNs_ += durationNs;
    totalPulses_ += pulses;
    silenceNs_ = pulses == 0 ? silenceNs_ + durationNs : 0;

    double corrected = static_cast<double>(pulses);
    if (deadTimeSeconds > 0 && durationNs > 0 && pulses > 0) {
        const double seconds = static_cast<double>(durationNs) * 1e-9;
        // A saturated interval keeps its counted pulses: there is no sound correction for it.
        if (const auto rate =
                deadTimeCorrected(static_cast<double>(pulses) / seconds, deadTimeSeconds))
            corrected = *rate * seconds;
    }
    correctedPulses_ += corrected;

    for (WindowSum& window : windows_) {
        window.pulses += pulses;
        window.durationNs += durationNs;
        // Drop the oldest tick while the rest still covers the window.
        while (window.firstTick + 1 < tickCount_ &&
               window.durationNs - tickAt(window.firstTick).durationNs >= window.lengthNs) {
            const Tick& oldest = tickAt(window.firstTick);
            window.pulses -= oldest.pulses;
            window.durationNs -= oldest.durationNs;
            ++window.firstTick;
        }
    }
    // The longest window starts last of all; nothing before it is needed again.
    const uint64_t keepFrom = windows_.back().firstTick;
    while (ringStart_ < keepFrom) {
        ring_.pop_front();
        ++ringStart_;
    }
}

std::optional<RateEstimate> CountStatistics::lastInterval() const {
    if (ring_.empty()) return std::nullopt;
    return rateOf(ring_.back().pulses, ring_.back().durationNs);
}

std::optional<RateEstimate> CountStatistics::mean() const {
    return rateOf(totalPulses_, elapsedNs_);
}

std::optional<RateEstimate> CountStatistics::movingAverage(int windowMinutes) const {
    for (std::size_t i = 0; i < windows_.size(); ++i)
        if (kAveragingWindowsMinutes[i] == windowMinutes)
            return rateOf(windows_[i].pulses, windows_[i].durationNs);
    return std::nullopt;
}

}  // namespace vadrel::statistics
