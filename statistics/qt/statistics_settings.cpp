// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/qt/statistics_settings.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

namespace vadrel::statistics {

namespace {
bool sane(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}
}  // namespace

StatisticsSettings loadStatisticsSettings() {
    QSettings settings(kSettingsOwner, kSettingsOwner);
    settings.beginGroup("Statistik");
    StatisticsSettings out;
    const std::string tube = settings.value("tube").toString().toStdString();
    if (const auto preset = findPreset(tube)) out.tube = *preset;
    if (tube == kCustomTubeName) out.tube.name = tube;
    bool ok = false;
    const double sensitivity = settings.value("sensitivity").toDouble(&ok);
    if (ok && sane(sensitivity, 0.01, 1e6)) out.tube.cpmPerMicroSievertPerHour = sensitivity;
    const double deadTime = settings.value("deadTimeUs").toDouble(&ok);
    if (ok && sane(deadTime, 0, 1e5)) out.tube.deadTimeMicroseconds = deadTime;
    const int window = settings.value("windowMinutes").toInt(&ok);
    if (ok && std::ranges::find(kAveragingWindowsMinutes, window) != kAveragingWindowsMinutes.end())
        out.windowMinutes = window;
    const double threshold = settings.value("thresholdMicroSvPerHour").toDouble(&ok);
    if (ok && sane(threshold, 0, 1e9)) out.thresholdMicroSvPerHour = threshold;
    return out;
}

void saveStatisticsSettings(const StatisticsSettings& in) {
    QSettings settings(kSettingsOwner, kSettingsOwner);
    settings.beginGroup("Statistik");
    settings.setValue("tube", QString::fromStdString(in.tube.name));
    settings.setValue("sensitivity", in.tube.cpmPerMicroSievertPerHour);
    settings.setValue("deadTimeUs", in.tube.deadTimeMicroseconds);
    settings.setValue("windowMinutes", in.windowMinutes);
    if (in.thresholdMicroSvPerHour)
        settings.setValue("thresholdMicroSvPerHour", *in.thresholdMicroSvPerHour);
    else
        settings.remove("thresholdMicroSvPerHour");
}

QByteArray loadStatisticsWindowGeometry() {
    QSettings settings(kSettingsOwner, kSettingsOwner);
    return settings.value("Statistik/geometry").toByteArray();
}

void saveStatisticsWindowGeometry(const QByteArray& geometry) {
    QSettings settings(kSettingsOwner, kSettingsOwner);
    settings.setValue("Statistik/geometry", geometry);
}

}  // namespace vadrel::statistics
