// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the radiation maps (radmon.org, GMCmap, Safecast) share: each takes one reading a minute
// at most, so the intervals are summed into windows of a minute (the CPM of the last minute), one
// request per window, never two within the service's minimum gap. A backlog is sent in order,
// in longer windows the further behind it is, so it catches up while new minutes keep coming. A
// refusal (HTTP 4xx, an answer that says no) holds the sink for a long pause instead of skipping
// readings or asking again in a loop.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "publishing/http_client.h"
#include "publishing/sink.h"

namespace vadrel::publishing {

struct MapTiming {
    std::chrono::milliseconds minimumGap{60000};       // between two requests
    std::chrono::milliseconds window{60000};           // the span of one reading
    std::chrono::milliseconds longestWindow{3600000};  // a backlog's readings at most
    std::chrono::milliseconds firstRetry{60000};       // after a failure, doubled each time
    std::chrono::milliseconds longestRetry{30 * 60000};
    std::chrono::milliseconds refusedRetry{60 * 60000};  // after a refusal
};

// One reading for a map: a window of consecutive intervals.
struct MapReading {
    std::size_t intervals = 0;
    int64_t startUnixMs = 0;
    int64_t endUnixMs = 0;
    double cpm = 0;         // pulses over the time the intervals cover
    double usvH = 0;        // the dose rate at that CPM with the statistics' tube
    double averageCpm = 0;  // since the sink started, this reading included
};

class MapSink : public Sink {
  public:
    Delivery deliver(std::span<const IntervalMessage> batch) final;
    std::size_t maxBatch() const override { return 20000; }

  protected:
    MapSink(std::string serviceName, MapTiming timing, HttpOptions http,
            std::vector<std::string> secrets);
    virtual HttpRequest request(const MapReading& reading) const = 0;
    // Empty when a request can be made; else what is missing in the settings.
    virtual std::string settingsProblem() const = 0;
    // An answer with a success status whose text still says no (a wrong password, say); by
    // default the status decides.
    virtual bool answerRefuses(const std::string& body) const;

  private:
    Delivery hold(std::size_t skipped, std::string problem, std::chrono::milliseconds pause);

    std::string serviceName_;
    MapTiming timing_;
    HttpClient http_;
    std::vector<std::string> secrets_;
    std::chrono::steady_clock::time_point nextRequest_{};
    std::chrono::milliseconds nextRetry_;
    int64_t pulsesSeen_ = 0;
    int64_t millisecondsSeen_ = 0;
};

// Numbers as the services read them: plain decimals with at most `decimals` places.
std::string decimalText(double value, int decimals);

}  // namespace vadrel::publishing
