// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/station_feed.h"

namespace vadrel::web {

using publishing::IntervalMessage;

StationFeed::StationFeed(std::string station, std::string version, std::size_t kept)
    : keptLimit_(kept == 0 ? 1 : kept) {
    info_.station = std::move(station);
    info_.version = std::move(version);
}

void StationFeed::clearKept() {
    kept_.clear();
    tubes_.clear();
    runs_.clear();
}

void StationFeed::runStarted(std::string portText, int32_t intervalMs, int64_t startUnixMs) {
    {
        std::lock_guard lock(mutex_);
        info_.portText = std::move(portText);
        info_.intervalMs = intervalMs;
        info_.running = true;
        info_.runStartUnixMs = startUnixMs;
        info_.run.clear();
        clearKept();
    }
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->runChanged();
}

void StationFeed::runStopped() {
    {
        std::lock_guard lock(mutex_);
        info_.running = false;
    }
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->runChanged();
}

uint16_t StationFeed::tubeIndex(const IntervalMessage& m) {
    for (std::size_t i = tubes_.size(); i-- > 0;)
        if (tubes_[i].name == m.tube && tubes_[i].cpmPerUsvH == m.cpmPerUsvH &&
            tubes_[i].deadTimeUs == m.deadTimeUs)
            return static_cast<uint16_t>(i);
    if (tubes_.size() == 0xffff) tubes_.pop_back();  // a pathological run: the last slot is reused
    tubes_.push_back({m.tube, m.cpmPerUsvH, m.deadTimeUs});
    return static_cast<uint16_t>(tubes_.size() - 1);
}

uint16_t StationFeed::runIndex(const std::string& run) {
    for (std::size_t i = runs_.size(); i-- > 0;)
        if (runs_[i] == run) return static_cast<uint16_t>(i);
    if (runs_.size() == 0xffff) runs_.pop_back();
    runs_.push_back(run);
    return static_cast<uint16_t>(runs_.size() - 1);
}

void StationFeed::interval(const IntervalMessage& m) {
    {
        std::lock_guard lock(mutex_);
        info_.run = m.run;
        if (kept_.size() == keptLimit_) kept_.pop_front();
        kept_.push_back({m.row, m.startUnixMs, m.endUnixMs, m.total, m.intervalMs, m.pulses, m.cpm,
                         m.usvH, m.usvHLow, m.usvHHigh, tubeIndex(m), runIndex(m.run), m.alarm,
                         m.noPulses});
    }
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->intervalAdded(m);
}

void StationFeed::setRecordingOk(bool ok) {
    std::lock_guard lock(mutex_);
    info_.recordingOk = ok;
}

void StationFeed::setBacklog(const std::string& sink, std::size_t waiting) {
    std::lock_guard lock(mutex_);
    for (auto& backlog : info_.backlogs) {
        if (backlog.sink == sink) {
            backlog.waiting = waiting;
            return;
        }
    }
    info_.backlogs.push_back({sink, waiting});
}

StationInfo StationFeed::info() const {
    std::lock_guard lock(mutex_);
    return info_;
}

IntervalMessage StationFeed::expand(const Kept& k, const Texts& texts) {
    IntervalMessage m;
    m.station = texts.station;
    m.run = texts.runs[k.run];
    m.row = k.row;
    m.startUnixMs = k.startUnixMs;
    m.endUnixMs = k.endUnixMs;
    m.intervalMs = k.intervalMs;
    m.pulses = k.pulses;
    m.total = k.total;
    m.cpm = k.cpm;
    m.usvH = k.usvH;
    m.usvHLow = k.usvHLow;
    m.usvHHigh = k.usvHHigh;
    const TubeText& tube = texts.tubes[k.tube];
    m.tube = tube.name;
    m.cpmPerUsvH = tube.cpmPerUsvH;
    m.deadTimeUs = tube.deadTimeUs;
    m.alarm = k.alarm;
    m.noPulses = k.noPulses;
    return m;
}

std::optional<IntervalMessage> StationFeed::newest() const {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::nullopt;
    return expand(kept_.back(), {info_.station, tubes_, runs_});
}

std::vector<IntervalMessage> StationFeed::intervalsSince(int64_t sinceUnixMs,
                                                         std::size_t limit) const {
    // Copied under the lock, the texts put together outside it, so a long answer never holds up
    // the feeding thread.
    std::vector<Kept> copy;
    Texts texts;
    {
        std::lock_guard lock(mutex_);
        // A clock set back may leave the ends out of order, so every kept interval is looked at.
        for (const Kept& k : kept_) {
            if (copy.size() == limit) break;
            if (k.endUnixMs > sinceUnixMs) copy.push_back(k);
        }
        texts = {info_.station, tubes_, runs_};
    }
    std::vector<IntervalMessage> out;
    out.reserve(copy.size());
    for (const Kept& k : copy) out.push_back(expand(k, texts));
    return out;
}

void StationFeed::setListener(FeedListener* listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = listener;
}

}  // namespace vadrel::web
