// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The DTR, RTS and break boxes and the lamps, wired to the modem lines.
#include <QCheckBox>

#include "serial/modem_lines.h"
#include "serial/qt/lamp_panel.h"

namespace vadrel::serial {

class LineBoxes {
  public:
    // Each box's handler runs whenever its state really changes, by a click or in code.
    LineBoxes(Connection& connection, tmypanel* ledPanel, QCheckBox* cDTR, QCheckBox* cRTS,
              QCheckBox* cBreak);

    ModemLines& lines() { return lines_; }

  private:
    ModemLines lines_;
};

}  // namespace vadrel::serial
