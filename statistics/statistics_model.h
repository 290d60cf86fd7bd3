// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the statistics show for a measurement since its reset, for the chosen tube, averaging
// window and alarm threshold: fed with the ticks, read as a Reading and as display lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statistics/alarm_monitor.h"
#include "statistics/count_statistics.h"
#include "statistics/tube.h"

namespace vadrel::statistics {

struct StatisticsSettings {
    Tube tube = defaultTube();
    int windowMinutes = 5;                          // one of kAveragingWindowsMinutes
    std::optional<double> thresholdMicroSvPerHour;  // empty: off
};

// A dead-time correction of more than this share is said in words.
inline constexpr double kNotableCorrection = 0.03;

struct DeadTimeReading {
    bool saturated = false;  // m * tau >= 1: no correction possible
    double cpm = 0;          // corrected moving average
    double microSvPerHour = 0;
    double share = 0;  // corrected / measured - 1
};

struct Reading {
    uint64_t ticks = 0;
    int64_t elapsedNs = 0;
    uint64_t totalPulses = 0;
    std::optional<RateEstimate> lastInterval;
    std::optional<RateEstimate> mean;
    std::optional<RateEstimate> moving;
    // µSv/h, dead-time corrected when the tube has a dead time (the alarm judges the same
    // figures): the value and its 95 % bounds; infinite when saturated.
    std::optional<double> movingDoseRateValue;
    std::optional<Interval> movingDoseRate;
    std::optional<double> meanDoseRateValue;
    std::optional<Interval> meanDoseRate;
    std::optional<DeadTimeReading> deadTime;  // of the moving average, once there is one
    double doseMicroSievert = 0;              // dead-time corrected
    std::string alarmText;                    // empty: no alarm
};

struct DisplayLine {
    std::string label;
    std::string value;
    std::string accessible;  // the same for a screen reader, with units in words
};

class StatisticsModel {
  public:
    explicit StatisticsModel(char decimalSeparator = ',');

    void reset();
    // One interval has ended; returns the alarms that it raised or cleared.
    std::vector<AlarmChange> addTick(uint64_t pulses, int64_t durationNs);

    const StatisticsSettings& settings() const { return settings_; }
    // New settings apply at once to the reading; alarms follow at the next tick.
    void setSettings(const StatisticsSettings& settings);

    const CountStatistics& counts() const { return counts_; }
    const AlarmMonitor& alarms() const { return alarms_; }
    Reading reading() const;
    std::vector<DisplayLine> displayLines() const { return displayLines(reading()); }
    std::vector<DisplayLine> displayLines(const Reading& reading) const;
    char decimalSeparator() const { return separator_; }

  private:
    double deadTimeSeconds() const { return settings_.tube.deadTimeMicroseconds * 1e-6; }
    bool corrects() const { return settings_.tube.deadTimeMicroseconds > 0; }
    std::optional<DeadTimeReading> deadTimeOf(const RateEstimate& rate) const;
    // The moving average's dose rate in µSv/h, corrected as the alarm and the display show it.
    Interval movingDoseRateOf(const RateEstimate& moving) const;

    char separator_;
    StatisticsSettings settings_;
    CountStatistics counts_;
    AlarmMonitor alarms_;
    // The hour (at most) that ended with the latest tick that had pulses.
    uint64_t pulsesBeforeSilence_ = 0;
    double secondsBeforeSilence_ = 0;
};

}  // namespace vadrel::statistics
