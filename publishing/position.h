// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How far a sink's far side has acknowledged: the (run, row) of the last interval it took, kept
// in a small file that is replaced atomically and synced, so a crash or a power cut leaves the
// old position or the new one, never a broken one.
#include <cstdint>
#include <optional>
#include <string>

namespace vadrel::publishing {

struct Position {
    std::string run;
    int64_t row = 0;
    bool operator==(const Position&) const = default;
};

// "<folder>/<sink>-<station>.position"
std::string positionPath(const std::string& folder, const std::string& sinkName,
                         const std::string& station);
// Empty when the file is missing or not a position.
std::optional<Position> loadPosition(const std::string& path);
// Empty text, else the failing call and its reason.
std::string savePosition(const std::string& path, const Position& position);

}  // namespace vadrel::publishing
