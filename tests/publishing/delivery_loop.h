// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The publisher's part in these tests: hands a sink the rest of the intervals in order, skips a
// refused one, waits as long as the sink asks (within a cap), and keeps every problem text.
#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "local_service.h"
#include "publishing/sink.h"

namespace vadrel::publishing::testing {

struct Progress {
    std::size_t position = 0;
    std::vector<std::string> problems;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::size_t> refusedAt;
};

// One call of deliver with what is left.
inline Delivery deliverOnce(Sink& sink, const std::vector<IntervalMessage>& messages,
                            Progress& progress) {
    std::size_t count = std::min(sink.maxBatch(), messages.size() - progress.position);
    Delivery delivery = sink.deliver(std::span(messages).subspan(progress.position, count));
    progress.position += delivery.acknowledged;
    if (delivery.refused) progress.refusedAt.push_back(progress.position++);
    if (!delivery.problem.empty()) progress.problems.push_back(delivery.problem);
    progress.pauses.push_back(delivery.retryAfter);
    return delivery;
}

// Until everything is acknowledged or `bound` has passed.
inline bool deliverAll(Sink& sink, const std::vector<IntervalMessage>& messages, Progress& progress,
                       std::chrono::milliseconds bound = 60s,
                       std::chrono::milliseconds longestPause = 2s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (progress.position < messages.size()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Delivery delivery = deliverOnce(sink, messages, progress);
        if (progress.position < messages.size())
            std::this_thread::sleep_for(
                std::clamp(delivery.retryAfter, std::chrono::milliseconds(1), longestPause));
    }
    return true;
}

// `count` intervals of `intervalMs` ending at `lastEndMs`, `pulses` each, rows 1.., run "run1".
inline std::vector<IntervalMessage> intervals(std::size_t count, int32_t intervalMs,
                                              int64_t lastEndMs, int32_t pulses = 10) {
    std::vector<IntervalMessage> out;
    int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        IntervalMessage m;
        m.station = "st1";
        m.run = "2026-12-25_18-00-00";
        m.row = static_cast<int64_t>(i + 1);
        m.endUnixMs = lastEndMs - static_cast<int64_t>(count - 1 - i) * intervalMs;
        m.startUnixMs = m.endUnixMs - intervalMs;
        m.intervalMs = intervalMs;
        m.pulses = pulses + static_cast<int32_t>(i % 3);  // rows that differ, so a mix-up shows
        total += m.pulses;
        m.total = total;
        m.cpm = m.pulses * 60000.0 / intervalMs;
        m.tube = "J305";
        m.cpmPerUsvH = 153.8;
        m.usvH = m.cpm / m.cpmPerUsvH;
        m.usvHLow = m.usvH * 0.8;
        m.usvHHigh = m.usvH * 1.25;
        out.push_back(m);
    }
    return out;
}

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vadrel::publishing::testing
