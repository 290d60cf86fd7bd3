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
    show();
}

void tmypanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (OnPaint) OnPaint(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::black);
    const QColor background = palette().color(QPalette::Window);
    for (size_t i = 0; i < LEDs.size(); ++i) {
        const int top = 20 * static_cast<int>(i);
        painter.setBrush(LEDs[i].Lit ? QColor(0x00, 0x80, 0x00) : QColor(Qt::white));
        painter.drawEllipse(QRect(5, top + 5, 10, 10));
        painter.setBrush(background);
        const QFontMetrics metrics(font());
        painter.drawText(QPoint(18, top + 3 + metrics.ascent()), LEDs[i].Caption);
    }
}

}  // namespace vadrel::serial
