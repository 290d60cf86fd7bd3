#pragma once
// A measurement's runs and ticks into the station feed, as interval messages made from the tick
// and the statistics at that tick. The window and the headless runner attach it the same way.
#include <functional>
#include <memory>
#include <string>

#include "acquisition/measurement.h"
#include "acquisition/run_events.h"
#include "acquisition/tick_observer.h"
#include "statistics/measurement_statistics.h"
#include "web/station_feed.h"

namespace vadrel::web {

struct RunFeedSources {
    std::function<std::string()> portText;
    std::function<int32_t()> intervalMs;
    // The current recording's path (its name is the message's run); empty without a recording.
    std::function<std::string()> recordingPath;
    std::function<int64_t()> utcMs;  // empty: the system's time of day
};

class RunFeed final : public acquisition::TickObserver {
  public:
    // Attach after the statistics, so their reading already holds the tick.
    RunFeed(StationFeed& feed, acquisition::Measurement& measurement,
            const statistics::MeasurementStatistics& statistics, RunFeedSources sources);
    ~RunFeed() override;
    RunFeed(const RunFeed&) = delete;
    RunFeed& operator=(const RunFeed&) = delete;

    void measurementReset() override {}
    void tickReported(const acquisition::TickReport& tick) override;
    void runStarted();
    void runStopped() { feed_.runStopped(); }

  private:
    StationFeed& feed_;
    acquisition::Measurement& measurement_;
    const statistics::MeasurementStatistics& statistics_;
    RunFeedSources sources_;
    std::string runWithoutRecording_;
};

// Chains the feed into `events` (keeping handlers already set) and observes the ticks while the
// returned object lives.
[[nodiscard]] std::unique_ptr<RunFeed> attachRunFeed(
    StationFeed& feed, acquisition::Measurement& measurement, acquisition::RunEvents& events,
    const statistics::MeasurementStatistics& statistics, RunFeedSources sources);

}  // namespace vadrel::web
