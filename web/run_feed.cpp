// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/run_feed.h"

#include <time.h>

#include <algorithm>

#include "recording/recording_format.h"

namespace vadrel::web {

namespace {

int64_t systemUtcMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

RunFeed::RunFeed(StationFeed& feed, const statistics::StatisticsSettings& settings,
                 RunFeedSources sources)
    : feed_(feed), sources_(std::move(sources)), intervals_(feed.info().station, settings) {
    if (!sources_.utcMs) sources_.utcMs = systemUtcMs;
}

void RunFeed::rowDurable(const recording::DurableRow& row) {
    std::unique_lock lock(intervalsMutex_);
    const auto message = intervals_.next(publishing::runNameOf(row.path), row.number, row.row);
    lock.unlock();
    feed_.interval(message);
}

void RunFeed::runStarted(const acquisition::RunStart& start) {
    const int64_t now = sources_.utcMs();
    if (sources_.settings) {
        std::lock_guard lock(intervalsMutex_);
        intervals_.setSettings(sources_.settings());
    }
    run_ = recording::fileStamp(now);
    intervalStartUnixMs_ = now;
    feed_.runStarted(start.portText, start.intervalMs, now);
}

void RunFeed::tickReported(const acquisition::TickReport& tick) {
    if (sources_.recorded) return;  // the rows come through rowDurable
    const int64_t now = std::max(intervalStartUnixMs_, sources_.utcMs() - tick.endedNsAgo / 1'000'000);
    const recording::Row row{intervalStartUnixMs_, now, tick.intervalMs, tick.pulses,
                             tick.pulseCount};
    intervalStartUnixMs_ = now;
    std::unique_lock lock(intervalsMutex_);
    const auto message = intervals_.next(run_, tick.tickNo, row);
    lock.unlock();
    feed_.interval(message);
}

}  // namespace vadrel::web
