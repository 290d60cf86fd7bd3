// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qt/lamp_panel.h"

#include <QPainter>

namespace vadrel::serial {

tmypanel::tmypanel(QWidget* owner, const QWidget* statusLabel, int lampCount, QColor colour)
    : QFrame(owner), LEDs(static_cast<size_t>(lampCount)) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setGeometry(statusLabel->x(), statusLabel->y() + statusLabel->height() + 2, 60, lampCount * 20);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
    installAccessibility();
    show();
}

void tmypanel::setLamps(std::span<const bool> lit) {
    bool changed = false;
    for (size_t i = 0; i < LEDs.size() && i < lit.size(); ++i) {
        if (LEDs[i].Lit == lit[i]) continue;
        LEDs[i].Lit = lit[i];
        changed = true;
        announceLamp(i);
    }
    if (changed) update();
}

void tmypanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (OnPaint) OnPaint(this);
    QPainter painter(this);
    // Without antialiasing: a black outline, not a grey ring, and the exact size.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::black);
    const QColor background = palette().color(QPalette::Window);
    for (size_t i = 0; i < LEDs.size(); ++i) {
        const int top = 20 * static_cast<int>(i);
        painter.setBrush(LEDs[i].Lit ? QColor(0x00, 0x80, 0x00) : QColor(Qt::white));
        // A 1 px outline covers width + 1 pixels: 5 to 14, a circle of 10.
        painter.drawEllipse(QRect(5, top + 5, 9, 9));
        painter.setBrush(background);
        const QFontMetrics metrics(font());
        painter.drawText(QPoint(18, top + 3 + metrics.ascent()), LEDs[i].Caption);
    }
}

}  // namespace vadrel::serial
