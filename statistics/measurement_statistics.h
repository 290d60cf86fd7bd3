// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The statistics of a running measurement: hears its resets and ticks, times each interval on
// the monotonic clock, and tells its listeners of new readings and alarm changes. Qt-free, so
// the window and the headless recorder share it.
#include <cstdint>
#include <functional>

#include "acquisition/run_observer.h"
#include "statistics/statistics_model.h"

namespace vadrel::statistics {

class AlarmObserver {
  public:
    virtual ~AlarmObserver() = default;
    // elapsedNs: the measurement's length when the change came.
    virtual void alarmChanged(const AlarmChange& change, int64_t elapsedNs) = 0;
};

class MeasurementStatistics final : public acquisition::RunObserver {
  public:
    // clockNs: monotonic nanoseconds; empty: the high-resolution counter.
    explicit MeasurementStatistics(char decimalSeparator = ',',
                                   std::function<int64_t()> clockNs = {});

    void measurementReset() override;
    void tickReported(const acquisition::TickReport& report) override;

    StatisticsModel& model() { return model_; }
    const StatisticsModel& model() const { return model_; }
    // Told of each alarm change while the Attachment lives.
    [[nodiscard]] Attachment attach(AlarmObserver& observer) {
        return alarmObservers_.attach(observer);
    }

    // Time since the latest tick or reset, for a display that counts on between ticks.
    int64_t sinceLastTickNs() const { return clock_() - lastStampNs_; }
    // The clock of the interval lengths from here on (a benchmark on simulated time).
    void setClock(std::function<int64_t()> clockNs) { clock_ = std::move(clockNs); }

  private:
    StatisticsModel model_;
    std::function<int64_t()> clock_;
    int64_t lastStampNs_ = 0;
    ObserverList<AlarmObserver> alarmObservers_;
};

// One line for a log of alarm changes: "[h:mm:ss] Alarm: <text>" or "[h:mm:ss] Alarm beendet:
// <text>", the time being the measurement's length; without a line end.
std::string alarmChangeLine(const AlarmChange& change, int64_t elapsedNs);

// Writes each alarm change as a line to a stream (the headless recorder: standard error).
class AlarmLineWriter final : public AlarmObserver {
  public:
    explicit AlarmLineWriter(std::function<void(const std::string& line)> write);
    void alarmChanged(const AlarmChange& change, int64_t elapsedNs) override;

  private:
    std::function<void(const std::string&)> write_;
};

// A writer onto standard error, each line flushed.
AlarmLineWriter standardErrorAlarmWriter();

}  // namespace vadrel::statistics
