// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/run_intervals.h"

#include "statistics/poisson_interval.h"

namespace vadrel::publishing {

std::string runNameOf(std::string_view path) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.ends_with(".csv")) path.remove_suffix(4);
    return std::string(path);
}

bool runBefore(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i, ++j;
    }
    return a.size() - i < b.size() - j;
}

bool positionAfter(std::string_view run, int64_t row, std::string_view afterRun, int64_t afterRow) {
    if (run == afterRun) return row > afterRow;
    return runBefore(afterRun, run);
}

RunIntervals::RunIntervals(std::string station, const statistics::StatisticsSettings& settings)
    : station_(std::move(station)) {
    model_.setSettings(settings);
}

void RunIntervals::setSettings(const statistics::StatisticsSettings& settings) {
    model_.setSettings(settings);
}

IntervalMessage RunIntervals::next(const std::string& run, int64_t number,
                                   const recording::Row& row) {
    if (run != run_) {
        model_.reset();
        run_ = run;
    }
    const int64_t lengthMs = row.endUnixMs - row.startUnixMs;
    const uint64_t pulses = row.pulses > 0 ? static_cast<uint64_t>(row.pulses) : 0;
    model_.addTick(pulses, lengthMs * 1'000'000);
    const statistics::Tube& tube = model_.settings().tube;

    IntervalMessage m;
    m.station = station_;
    m.run = run;
    m.row = number;
    m.startUnixMs = row.startUnixMs;
    m.endUnixMs = row.endUnixMs;
    m.intervalMs = row.intervalMs;
    m.pulses = row.pulses;
    m.total = row.total;
    if (lengthMs > 0) {
        // The interval's own count and its exact Poisson bounds, through the tube's sensitivity.
        const auto rate = statistics::estimateRate(pulses, static_cast<double>(lengthMs) / 1000);
        m.cpm = rate.cpm;
        m.usvH = rate.cpm / tube.cpmPerMicroSievertPerHour;
        m.usvHLow = rate.cpmInterval.lower / tube.cpmPerMicroSievertPerHour;
        m.usvHHigh = rate.cpmInterval.upper / tube.cpmPerMicroSievertPerHour;
    }
    m.tube = tube.name;
    m.cpmPerUsvH = tube.cpmPerMicroSievertPerHour;
    m.deadTimeUs = tube.deadTimeMicroseconds;
    m.alarm = model_.alarms().active(statistics::AlarmKind::doseRate);
    m.noPulses = model_.alarms().active(statistics::AlarmKind::noPulses);
    return m;
}

std::vector<IntervalMessage> intervalsOfRecording(const std::string& station,
                                                  const statistics::StatisticsSettings& settings,
                                                  const std::string& run,
                                                  const std::vector<recording::Row>& rows) {
    RunIntervals intervals(station, settings);
    std::vector<IntervalMessage> messages;
    messages.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        messages.push_back(intervals.next(run, static_cast<int64_t>(i) + 1, rows[i]));
    return messages;
}

}  // namespace vadrel::publishing
