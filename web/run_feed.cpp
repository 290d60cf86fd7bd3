#include "web/run_feed.h"

#include <time.h>

#include "recording/recording_format.h"

namespace vadrel::web {

namespace {

int64_t systemUtcMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::function<void()> then(std::function<void()> first, std::function<void()> next) {
    if (!first) return next;
    return [first = std::move(first), next = std::move(next)] {
        first();
        next();
    };
}

}  // namespace

RunFeed::RunFeed(StationFeed& feed, acquisition::Measurement& measurement,
                 const statistics::StatisticsSettings& settings, RunFeedSources sources)
    : feed_(feed),
      measurement_(measurement),
      sources_(std::move(sources)),
      intervals_(feed.info().station, settings) {
    if (!sources_.utcMs) sources_.utcMs = systemUtcMs;
    if (!sources_.recorded) measurement_.addTickObserver(this);
}

RunFeed::~RunFeed() {
    if (!sources_.recorded) measurement_.removeTickObserver(this);
}

void RunFeed::rowDurable(const recording::DurableRow& row) {
    std::unique_lock lock(intervalsMutex_);
    const auto message = intervals_.next(publishing::runNameOf(row.path), row.number, row.row);
    lock.unlock();
    feed_.interval(message);
}

void RunFeed::runStarted() {
    const int64_t now = sources_.utcMs();
    if (sources_.settings) {
        std::lock_guard lock(intervalsMutex_);
        intervals_.setSettings(sources_.settings());
    }
    run_ = recording::fileStamp(now);
    intervalStartUnixMs_ = now;
    feed_.runStarted(sources_.portText ? sources_.portText() : std::string(),
                     sources_.intervalMs ? sources_.intervalMs() : 0, now);
}

void RunFeed::tickReported(const acquisition::TickReport& tick) {
    const int64_t now = sources_.utcMs();
    const recording::Row row{intervalStartUnixMs_, now, tick.intervalMs, tick.pulses,
                             tick.pulseCount};
    intervalStartUnixMs_ = now;
    std::unique_lock lock(intervalsMutex_);
    const auto message = intervals_.next(run_, tick.tickNo, row);
    lock.unlock();
    feed_.interval(message);
}

std::unique_ptr<RunFeed> attachRunFeed(StationFeed& feed, acquisition::Measurement& measurement,
                                       acquisition::RunEvents& events,
                                       const statistics::StatisticsSettings& settings,
                                       RunFeedSources sources) {
    auto runFeed = std::make_unique<RunFeed>(feed, measurement, settings, std::move(sources));
    RunFeed* target = runFeed.get();
    events.started = then(std::move(events.started), [target] { target->runStarted(); });
    events.reset = then(std::move(events.reset), [target] { target->runStarted(); });
    events.stopped = then(std::move(events.stopped), [target] { target->runStopped(); });
    return runFeed;
}

}  // namespace vadrel::web
