// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/measurement_statistics.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "statistics/value_text.h"

namespace vadrel::statistics {

MeasurementStatistics::MeasurementStatistics(char decimalSeparator,
                                             std::function<int64_t()> clockNs)
    : model_(decimalSeparator),
      clock_(clockNs ? std::move(clockNs) : std::function<int64_t()>(queryPerformanceCounter)) {
    lastStampNs_ = clock_();
}

void MeasurementStatistics::measurementReset() {
    model_.reset();
    lastStampNs_ = clock_();
}

void MeasurementStatistics::tickReported(const acquisition::TickReport& report) {
    // The interval's real length: the timer's period is fixed at the start and may differ from
    // the interval text, and a late timer would otherwise read as a higher rate. A late tick
    // says how long ago its interval ended.
    const int64_t now = std::max(lastStampNs_, clock_() - report.endedNsAgo);
    const int64_t duration = now - lastStampNs_;
    lastStampNs_ = now;
    const auto pulses = static_cast<uint64_t>(static_cast<uint32_t>(report.pulses));
    const std::vector<AlarmChange> changes = model_.addTick(pulses, duration);
    for (const AlarmChange& change : changes) {
        alarmObservers_.notify([&](AlarmObserver& observer) {
            observer.alarmChanged(change, model_.counts().elapsedNs());
        });
    }
}

std::string alarmChangeLine(const AlarmChange& change, int64_t elapsedNs) {
    std::string line = "[";
    line += formatDuration(elapsedNs);
    line += change.raised ? "] Alarm: " : "] Alarm beendet: ";
    line += change.text;
    return line;
}

AlarmLineWriter::AlarmLineWriter(std::function<void(const std::string&)> write)
    : write_(std::move(write)) {}

void AlarmLineWriter::alarmChanged(const AlarmChange& change, int64_t elapsedNs) {
    write_(alarmChangeLine(change, elapsedNs));
}

AlarmLineWriter standardErrorAlarmWriter() {
    return AlarmLineWriter([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
}

}  // namespace vadrel::statistics
