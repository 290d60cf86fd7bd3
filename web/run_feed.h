#pragma once
// A measurement's runs and intervals into the station feed. With a recording, an interval goes
// to the page once its row is on the disk, made into a message as every sink makes it; without
// one, each tick's interval goes the same way at once.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/measurement.h"
#include "acquisition/run_events.h"
#include "acquisition/tick_observer.h"
#include "publishing/run_intervals.h"
#include "recording/recording_writer.h"
#include "statistics/statistics_model.h"
#include "web/station_feed.h"

namespace vadrel::web {

struct RunFeedSources {
    std::function<std::string()> portText;
    std::function<int32_t()> intervalMs;
    bool recorded = true;            // the rows arrive through rowDurable
    std::function<int64_t()> utcMs;  // empty: the system's time of day
    // The statistics' settings (tube, window, threshold), read at each start and reset; empty:
    // those given at the start stay.
    std::function<statistics::StatisticsSettings()> settings;
};

class RunFeed final : public acquisition::TickObserver {
  public:
    RunFeed(StationFeed& feed, acquisition::Measurement& measurement,
            const statistics::StatisticsSettings& settings, RunFeedSources sources);
    ~RunFeed() override;
    RunFeed(const RunFeed&) = delete;
    RunFeed& operator=(const RunFeed&) = delete;

    // From the recording's writer thread, in order.
    void rowDurable(const recording::DurableRow& row);

    void measurementReset() override {}
    void tickReported(const acquisition::TickReport& tick) override;
    void runStarted();
    void runStopped() { feed_.runStopped(); }

  private:
    StationFeed& feed_;
    acquisition::Measurement& measurement_;
    RunFeedSources sources_;
    // Used from the writer thread (rows) and the run's thread (new settings at a start).
    std::mutex intervalsMutex_;
    publishing::RunIntervals intervals_;
    // Without a recording: the run's name and where its current interval began.
    std::string run_;
    int64_t intervalStartUnixMs_ = 0;
};

// Chains the feed into `events` (keeping handlers already set) and observes the ticks while the
// returned object lives.
[[nodiscard]] std::unique_ptr<RunFeed> attachRunFeed(StationFeed& feed,
                                                     acquisition::Measurement& measurement,
                                                     acquisition::RunEvents& events,
                                                     const statistics::StatisticsSettings& settings,
                                                     RunFeedSources sources);

}  // namespace vadrel::web
