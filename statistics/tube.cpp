// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/tube.h"

#include <array>

namespace vadrel::statistics {

namespace {
// Sensitivities for gamma rays; 1 mR/h is taken as 10 µSv/h. Each figure depends on the nuclide
// it was measured with; hobby lists, which most of these come from, rarely say which. Sources,
// with how sure each one is:
// - SBM-20: 29 counts/s per mR/h for Ra-226 (29 * 60 / 10 = 174), the figure of the common
//   SBM-20 data tables, also given for the Kvarts DRSB-01 meter with this tube
//   (geigerbot.com/tech-info: Ra-226 29, Co-60 22). Not checked against the maker's sheet, which
//   rates Cs-137 (60-70 counts per µR at 4 µR/s, about 108 CPM per µSv/h as worked out in
//   iot-devices.com.ua, "How to calculate the conversion factor for Geiger tube SBM20"): for
//   Cs-137 the 174 reads about 40 % low. Dead time 190 µs at 400 V: the same tables, not
//   checked.
// - SI-29BG: 122 CPM per µSv/h, the ratio of the DIY Geiger Counter project's supported-tube
//   list (sites.google.com/site/diygeigercounter, "GM tubes supported"); nuclide not given.
// - J305: 135.2 CPM per µSv/h for Cs-137, from the Rad Pro project's radlab simulations
//   (github.com/Gissio/radlab), rounded; the maker's sheet rates Co-60 only.
// - M4011: 153.8 CPM per µSv/h, DIY Geiger Counter project's supported-tube list; nuclide not
//   given.
// - LND 7317: 252.6 CPM per µSv/h for Cs-137, Rad Pro radlab simulations. Dead time 40 µs:
//   taken as the LND sheet's minimum dead time, not checked against the sheet.
// - LND 712: 18 counts/s per mR/h for Co-60 (108 CPM per µSv/h), LND's sheet; its calibration
//   nuclide Co-60 is confirmed by the iot-devices.com.ua note above, the figure and the dead time
//   of 90 µs are not checked against the sheet.
// Figures marked "not checked" are kept until someone has the maker's sheet at hand; the user can
// type in the values of the own tube ("eigene Werte").
constexpr std::array kPresets{
    TubePreset{"SBM-20", 174.0, 190.0},  TubePreset{"SI-29BG", 122.0, 0.0},
    TubePreset{"J305", 135.0, 0.0},      TubePreset{"M4011", 153.8, 0.0},
    TubePreset{"LND 7317", 252.6, 40.0}, TubePreset{"LND 712", 108.0, 90.0},
};
}  // namespace

std::span<const TubePreset> tubePresets() {
    return kPresets;
}

std::optional<Tube> findPreset(std::string_view name) {
    for (const TubePreset& preset : kPresets)
        if (name == preset.name)
            return Tube{preset.name, preset.cpmPerMicroSievertPerHour, preset.deadTimeMicroseconds};
    return std::nullopt;
}

Tube defaultTube() {
    return *findPreset("SBM-20");
}

std::optional<double> deadTimeCorrected(double measuredPerSecond, double deadTimeSeconds) {
    const double busy = measuredPerSecond * deadTimeSeconds;
    if (busy >= 1) return std::nullopt;
    return measuredPerSecond / (1 - busy);
}

}  // namespace vadrel::statistics
