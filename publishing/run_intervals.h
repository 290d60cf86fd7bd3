// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a recording row becomes an interval message: the run's rows go, in order, through the same
// statistics as in the window (tube, averaging window, alarm threshold), so the message carries
// the dose rate of its tube and the alarm and watchdog states at that row. The live rows and the
// rows read back after a restart take the same path, so a repeat is the same message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "publishing/interval_message.h"
#include "recording/recording_format.h"
#include "statistics/statistics_model.h"

namespace vadrel::publishing {

// "…/2026-12-23_14-45-00.csv" -> "2026-12-23_14-45-00".
std::string runNameOf(std::string_view path);
// The order of runs: their names compared with digit runs as numbers ("…-2" before "…-10").
bool runBefore(std::string_view a, std::string_view b);
// (run, row) after (run, row) in that order.
bool positionAfter(std::string_view run, int64_t row, std::string_view afterRun, int64_t afterRow);

class RunIntervals {
  public:
    RunIntervals(std::string station, const statistics::StatisticsSettings& settings);

    // The next row of `run` (a new run starts the statistics again); rows of a run in order.
    IntervalMessage next(const std::string& run, int64_t number, const recording::Row& row);
    // Applies from the next row on, as in the window.
    void setSettings(const statistics::StatisticsSettings& settings);
    void setStation(std::string station) { station_ = std::move(station); }

  private:
    std::string station_;
    statistics::StatisticsModel model_;
    std::string run_;
};

// Every row of one recording as messages, replayed from its first row.
std::vector<IntervalMessage> intervalsOfRecording(const std::string& station,
                                                  const statistics::StatisticsSettings& settings,
                                                  const std::string& run,
                                                  const std::vector<recording::Row>& rows);

}  // namespace vadrel::publishing
