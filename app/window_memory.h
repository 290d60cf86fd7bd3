// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window keeps between starts (its place and size, the last port, the interval and the
// Log box), and how a window is fitted onto the screen's free area.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace vadrel::app {

struct WindowMemory {
    std::optional<QRect> geometry;  // the window's normal geometry (without its frame)
    std::optional<QString> portText;
    std::optional<QString> intervalText;
    std::optional<bool> logChecked;
};

// Empty on the very first start.
WindowMemory loadWindowMemory();
void saveWindowMemory(const WindowMemory& memory);

// Where a window of `size` goes: at `designed` when it fits on `available`, else moved just as
// far as it takes to lie on it (to its left or top edge when it is larger).
QPoint placeOnScreen(QPoint designed, QSize size, QRect available);

// The window's geometry (without its frame, whose margins are `frame`) shrunk where it is larger
// than `available` and placed on it as placeOnScreen does, so title, axis and status bar show.
QRect fitOnScreen(QRect wanted, QRect available, QMargins frame = {});

}  // namespace vadrel::app
