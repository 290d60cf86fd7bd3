// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port's settings and event mask shown in the three labels above the log.
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "serial/comm.h"
#include "serial/modem_lines.h"
#include "serial/qt/lamp_panel.h"

namespace vadrel::serial {

// The two label lines for a settings record; parity letter and stop-bits text keep their
// previous value when the record's field is out of range.
struct SettingsText {
    std::string settings;    // "Baudrate ... res2=..."
    std::string characters;  // "characters: Xon=$..."
};
SettingsText formatSettings(const Dcb& dcb, char& parityChar, std::string& stopBitsStr);

class PortReadout {
  public:
    PortReadout(const Connection& connection, QLineEdit* eCOM, QLabel* lCommstr0, QLabel* lCommstr1,
                QLabel* lCommstr2, tmypanel* ledPanel, ModemLines& modemLines);

    void ShowCom();
    void showEventMask();

    Dcb comDcb;  // zeros until the first successful read
    char parityChar = 'N';
    std::string stopBitsStr = "?";
    uint32_t evtMask = 0;

  private:
    const Connection& connection_;
    QLineEdit* eCOM_;
    QLabel* lCommstr0_;
    QLabel* lCommstr1_;
    QLabel* lCommstr2_;
    tmypanel* ledPanel_;
    ModemLines& modemLines_;
};

}  // namespace vadrel::serial
