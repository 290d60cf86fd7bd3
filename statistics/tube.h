// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counter tubes: how many counts a minute one µSv/h gives, and the tube's dead time.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vadrel::statistics {

struct Tube {
    std::string name;
    double cpmPerMicroSievertPerHour = 0;  // sensitivity, > 0
    double deadTimeMicroseconds = 0;       // 0: no correction
};

struct TubePreset {
    const char* name;
    double cpmPerMicroSievertPerHour;
    double deadTimeMicroseconds;  // 0 where no figure is published
};

std::span<const TubePreset> tubePresets();
std::optional<Tube> findPreset(std::string_view name);
// The tube chosen when nothing is set.
Tube defaultTube();
// The name of a tube whose figures were typed in.
inline constexpr std::string_view kCustomTubeName = "eigene Werte";

// n = m / (1 - m*tau) for a non-paralysable counter; empty when m*tau >= 1 (the tube cannot
// have counted that many: it is saturated or tau is wrong).
std::optional<double> deadTimeCorrected(double measuredPerSecond, double deadTimeSeconds);

}  // namespace vadrel::statistics
