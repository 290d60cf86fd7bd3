// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the web page knows of the station: the current run's durable intervals and its metadata
// (port, interval, recording state, each sink's backlog). Fed from the run's thread (the window
// or the headless loop), read from the server's; every call holds a lock for a copy at most.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publishing/interval_message.h"

namespace vadrel::web {

struct SinkBacklog {
    std::string sink;  // "mqtt", ...
    std::size_t waiting = 0;
    bool operator==(const SinkBacklog&) const = default;
};

struct StationInfo {
    std::string station;
    std::string version;  // "Vadrel Terminal 1.0"
    std::string portText;
    int32_t intervalMs = 0;
    bool running = false;
    int64_t runStartUnixMs = 0;
    std::string run;  // the recording's name of the newest interval
    bool recordingOk = true;
    std::vector<SinkBacklog> backlogs;
};

class FeedListener {
  public:
    virtual ~FeedListener() = default;
    // On the feeding thread, after the feed has taken the change; must return quickly.
    virtual void intervalAdded(const publishing::IntervalMessage& message) = 0;
    virtual void runChanged() = 0;
};

class StationFeed {
  public:
    // `kept`: the newest intervals of a run that are kept for the page; older ones are dropped.
    StationFeed(std::string station, std::string version, std::size_t kept = 100000);

    // A run began (or was reset): its intervals so far are forgotten.
    void runStarted(std::string portText, int32_t intervalMs, int64_t startUnixMs);
    void runStopped();
    // An interval whose recording row is durable.
    void interval(const publishing::IntervalMessage& message);
    void setRecordingOk(bool ok);
    void setBacklog(const std::string& sink, std::size_t waiting);

    StationInfo info() const;
    std::optional<publishing::IntervalMessage> newest() const;
    // The kept intervals that ended after `sinceUnixMs`, oldest first, at most `limit`.
    std::vector<publishing::IntervalMessage> intervalsSince(int64_t sinceUnixMs,
                                                            std::size_t limit = SIZE_MAX) const;

    // One listener (the server's event stream); nullptr removes it. It must outlive its place.
    void setListener(FeedListener* listener);

  private:
    // One interval without its repeated texts; those sit once in the tables below.
    struct Kept {
        int64_t row, startUnixMs, endUnixMs, total;
        int32_t intervalMs, pulses;
        double cpm, usvH, usvHLow, usvHHigh;
        uint16_t tube, run;
        bool alarm, noPulses;
    };
    struct TubeText {
        std::string name;
        double cpmPerUsvH, deadTimeUs;
    };
    struct Texts {
        std::string station;
        std::vector<TubeText> tubes;
        std::vector<std::string> runs;
    };
    static publishing::IntervalMessage expand(const Kept& kept, const Texts& texts);
    uint16_t tubeIndex(const publishing::IntervalMessage& message);
    uint16_t runIndex(const std::string& run);
    void clearKept();

    mutable std::mutex mutex_;
    StationInfo info_;
    std::size_t keptLimit_;
    std::deque<Kept> kept_;
    std::vector<TubeText> tubes_;
    std::vector<std::string> runs_;

    std::mutex listenerMutex_;
    FeedListener* listener_ = nullptr;
};

}  // namespace vadrel::web
