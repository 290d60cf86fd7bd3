// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A measurement's runs and intervals into the station feed. With a recording, an interval goes
// to the page once its row is on the disk, made into a message as every sink makes it; without
// one, each tick's interval goes the same way at once.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/run_observer.h"
#include "publishing/run_intervals.h"
#include "recording/attach.h"
#include "recording/recording_writer.h"
#include "statistics/statistics_model.h"
#include "web/station_feed.h"

namespace vadrel::web {

struct RunFeedSources {
    bool recorded = true;            // the rows arrive through rowDurable
    std::function<int64_t()> utcMs;  // empty: the system's time of day
    // The statistics' settings (tube, window, threshold), read at each start and reset; empty:
    // those given at the start stay.
    std::function<statistics::StatisticsSettings()> settings;
};

// Attach it to the run (RunControl::attach) and, with a recording, to its DurableRows.
class RunFeed final : public acquisition::RunObserver, public recording::DurableRowObserver {
  public:
    RunFeed(StationFeed& feed, const statistics::StatisticsSettings& settings,
            RunFeedSources sources);
    RunFeed(const RunFeed&) = delete;
    RunFeed& operator=(const RunFeed&) = delete;

    // From the recording's writer thread, in order.
    void rowDurable(const recording::DurableRow& row) override;

    // Without a recording only: each tick's interval at once.
    void tickReported(const acquisition::TickReport& tick) override;
    void runStarted(const acquisition::RunStart& start) override;
    void runStopped() override { feed_.runStopped(); }

  private:
    StationFeed& feed_;
    RunFeedSources sources_;
    // Used from the writer thread (rows) and the run's thread (new settings at a start).
    std::mutex intervalsMutex_;
    publishing::RunIntervals intervals_;
    // Without a recording: the run's name and where its current interval began.
    std::string run_;
    int64_t intervalStartUnixMs_ = 0;
};

}  // namespace vadrel::web
