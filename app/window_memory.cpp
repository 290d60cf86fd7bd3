// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_memory.h"

#include <QMargins>
#include <QSettings>
#include <algorithm>

#include "statistics/qt/statistics_settings.h"

namespace vadrel::app {

namespace {
constexpr const char* kGroup = "Fenster";
}

WindowMemory loadWindowMemory() {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.beginGroup(kGroup);
    WindowMemory memory;
    const QRect geometry = settings.value("geometry").toRect();
    if (geometry.isValid() && geometry.width() >= 100 && geometry.height() >= 100)
        memory.geometry = geometry;
    if (settings.contains("port")) memory.portText = settings.value("port").toString();
    if (settings.contains("interval")) memory.intervalText = settings.value("interval").toString();
    if (settings.contains("log")) memory.logChecked = settings.value("log").toBool();
    return memory;
}

void saveWindowMemory(const WindowMemory& memory) {
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.beginGroup(kGroup);
    if (memory.geometry) settings.setValue("geometry", *memory.geometry);
    if (memory.portText) settings.setValue("port", *memory.portText);
    if (memory.intervalText) settings.setValue("interval", *memory.intervalText);
    if (memory.logChecked) settings.setValue("log", *memory.logChecked);
}

QPoint placeOnScreen(QPoint designed, QSize size, QRect available) {
    const auto place = [](int at, int length, int first, int extent) {
        return std::max(first, std::min(at, first + extent - length));
    };
    return {place(designed.x(), size.width(), available.left(), available.width()),
            place(designed.y(), size.height(), available.top(), available.height())};
}

QRect fitOnScreen(QRect wanted, QRect available, QMargins frame) {
    const QRect inside = available.marginsRemoved(frame);
    const QSize size(std::min(wanted.width(), inside.width()),
                     std::min(wanted.height(), inside.height()));
    return {placeOnScreen(wanted.topLeft(), size, inside), size};
}

}  // namespace vadrel::app
