// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The statistics' settings kept across starts, under the program's name.
#include <QByteArray>
#include <QString>

#include "statistics/statistics_model.h"

namespace vadrel::statistics {

// Organisation and application of the settings file (~/.config/vadrel-terminal/...).
inline const QString kSettingsOwner = QStringLiteral("vadrel-terminal");

// What was stored; each value that is missing or out of range is the default.
StatisticsSettings loadStatisticsSettings();
void saveStatisticsSettings(const StatisticsSettings& settings);

// The Statistik window's place and size as Qt saves them; empty when none is kept.
QByteArray loadStatisticsWindowGeometry();
void saveStatisticsWindowGeometry(const QByteArray& geometry);

}  // namespace vadrel::statistics
