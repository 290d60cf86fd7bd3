// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/map_sink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "publishing/service_answer.h"

namespace vadrel::publishing {

namespace {

using std::chrono::milliseconds;

int64_t wallClockMs() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string decimalText(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

MapSink::MapSink(std::string serviceName, MapTiming timing, HttpOptions http,
                 std::vector<std::string> secrets)
    : serviceName_(std::move(serviceName)),
      timing_(timing),
      http_(std::move(http)),
      secrets_(std::move(secrets)),
      nextRetry_(timing.firstRetry) {}

bool MapSink::answerRefuses(const std::string&) const {
    return false;
}

Delivery MapSink::hold(std::size_t skipped, std::string problem, milliseconds pause) {
    nextRequest_ = std::chrono::steady_clock::now() + std::max(pause, timing_.minimumGap);
    Delivery delivery;
    delivery.acknowledged = skipped;
    delivery.problem = std::move(problem);
    delivery.retryAfter = std::max(pause, timing_.minimumGap);
    return delivery;
}

Delivery MapSink::deliver(std::span<const IntervalMessage> batch) {
    Delivery delivery;
    if (batch.empty()) return delivery;
    if (std::string problem = settingsProblem(); !problem.empty())
        return hold(0, serviceName_ + ": " + problem, timing_.refusedRetry);
    const auto steadyNow = std::chrono::steady_clock::now();
    if (steadyNow < nextRequest_) {
        delivery.retryAfter =
            std::chrono::duration_cast<milliseconds>(nextRequest_ - steadyNow) + milliseconds(1);
        return delivery;
    }
    const int64_t now = wallClockMs();
    const int64_t window = timing_.window.count();

    // A service that takes no time stamps gets the newest minute only; what is older is done.
    std::size_t first = 0;
    if (!takesBacklog()) {
        const int64_t newestEnd = batch.back().endUnixMs;
        if (newestEnd < now - 2 * window) {
            delivery.acknowledged = batch.size();
            return delivery;
        }
        while (first + 1 < batch.size() && batch[first].startUnixMs < newestEnd - window) ++first;
    }

    // The further behind, the longer the window, so a backlog shrinks at one request a minute.
    int64_t span = window;
    const int64_t behind = now - batch[first].startUnixMs;
    if (takesBacklog() && behind > 2 * window)
        span = std::clamp<int64_t>(behind / 10, window, timing_.longestWindow.count());
    const int64_t windowEnd = batch[first].startUnixMs + span;
    std::size_t end = first + 1;
    while (end < batch.size() && batch[end].endUnixMs <= windowEnd) ++end;
    const IntervalMessage& last = batch[end - 1];
    // A service without times takes the minute up to the newest interval, whatever the length
    // of the intervals; waiting for a minute from its front would never end while they come.
    const bool newestMinute =
        !takesBacklog() && (first > 0 || last.endUnixMs - batch[first].startUnixMs >= window);
    const bool complete =
        newestMinute || end < batch.size() || last.endUnixMs >= windowEnd ||
        now >= windowEnd + std::max<int64_t>(5000, 2 * (last.endUnixMs - last.startUnixMs));
    if (!complete) {
        delivery.acknowledged = first;
        delivery.retryAfter = milliseconds(std::clamp<int64_t>(windowEnd - now, 1000, window));
        return delivery;
    }

    MapReading reading;
    reading.intervals = end - first;
    reading.startUnixMs = batch[first].startUnixMs;
    reading.endUnixMs = last.endUnixMs;
    int64_t pulses = 0;
    int64_t covered = 0;
    double doseTime = 0;
    for (std::size_t i = first; i < end; ++i) {
        const int64_t length = std::max<int64_t>(0, batch[i].endUnixMs - batch[i].startUnixMs);
        pulses += batch[i].pulses;
        covered += length;
        doseTime += batch[i].usvH * static_cast<double>(length);
    }
    reading.cpm =
        covered > 0 ? static_cast<double>(pulses) * 60000.0 / static_cast<double>(covered) : 0;
    if (last.cpmPerUsvH > 0)
        reading.usvH = reading.cpm / last.cpmPerUsvH;
    else if (covered > 0)
        reading.usvH = doseTime / static_cast<double>(covered);
    const int64_t pulsesSeen = pulsesSeen_ + pulses;
    const int64_t millisecondsSeen = millisecondsSeen_ + covered;
    reading.averageCpm = millisecondsSeen > 0 ? static_cast<double>(pulsesSeen) * 60000.0 /
                                                    static_cast<double>(millisecondsSeen)
                                              : reading.cpm;

    HttpRequest request = this->request(reading);
    HttpResponse response = http_.send(request);
    const std::string where = urlWithoutQuery(request.url);
    if (response.status == 0) {
        auto pause = nextRetry_;
        nextRetry_ = std::min(nextRetry_ * 2, timing_.longestRetry);
        return hold(
            first,
            serviceName_ + " nicht erreichbar (" + where + "): " + redact(response.error, secrets_),
            pause);
    }
    const std::string status = "HTTP " + std::to_string(response.status);
    if (response.status == 408 || response.status == 429 || response.status >= 500) {
        auto pause = std::max(nextRetry_, milliseconds(response.retryAfterSeconds * 1000));
        nextRetry_ = std::min(nextRetry_ * 2, timing_.longestRetry);
        return hold(
            first, serviceName_ + " antwortet " + status + ": " + serviceAnswer(response, secrets_),
            pause);
    }
    if (response.status >= 300 || answerRefuses(response.body))
        return hold(
            first,
            serviceName_ + " weist ab (" + status + "): " + serviceAnswer(response, secrets_),
            timing_.refusedRetry);
    nextRetry_ = timing_.firstRetry;
    pulsesSeen_ = pulsesSeen;
    millisecondsSeen_ = millisecondsSeen;
    return hold(end, {}, timing_.minimumGap);
}

}  // namespace vadrel::publishing
