// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel of round status lamps under "Modemstatus".
#include <QColor>
#include <QFrame>
#include <QString>
#include <functional>
#include <span>
#include <vector>

namespace vadrel::serial {

struct TLED {
    bool Lit = false;
    QString Caption;
};

class tmypanel : public QFrame {
    Q_OBJECT
  public:
    // Placed under `statusLabel`, 60 wide and 20 per lamp, on `owner`.
    tmypanel(QWidget* owner, const QWidget* statusLabel, int lampCount, QColor colour);

    std::vector<TLED> LEDs;
    // Lights the lamps as `lit` says (in LEDs' order); a lamp that changed is repainted and
    // announced to screen readers.
    void setLamps(std::span<const bool> lit);
    // Called after the panel's own background painting, if set.
    std::function<void(tmypanel*)> OnPaint;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static void installAccessibility();
    void announceLamp(size_t index);
};

// clSkyBlue, given as blue-green-red 0xF0CAA6.
inline QColor skyBlue() {
    return QColor(0xA6, 0xCA, 0xF0);
}

}  // namespace vadrel::serial
