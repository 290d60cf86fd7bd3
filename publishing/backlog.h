// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The intervals a sink has not had acknowledged, read back from the recordings on disk: every
// run after the acknowledged one (by runBefore) and the rest of that run, within the backlog
// limit, in order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "publishing/interval_message.h"
#include "publishing/position.h"
#include "statistics/statistics_model.h"

namespace vadrel::publishing {

struct BacklogRequest {
    std::string recordingsFolder;
    std::string station;
    statistics::StatisticsSettings settings;
    std::optional<Position> after;  // empty: from the oldest row within the limit
    int64_t oldestEndUnixMs = 0;    // rows that ended earlier are not sent late
    std::size_t maxCount = 10000;
};

struct Backlog {
    std::vector<IntervalMessage> messages;  // in order, at most maxCount
    bool more = false;                      // rows beyond maxCount are waiting
};

// The recordings in a folder, their paths in run order; unreadable entries are left out.
std::vector<std::string> recordingsInOrder(const std::string& folder);
Backlog readBacklog(const BacklogRequest& request);

}  // namespace vadrel::publishing
