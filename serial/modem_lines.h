// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The four modem input lines shown as lamps, and the DTR, RTS and break switches.
#include <array>
#include <cstdint>
#include <functional>

#include "serial/connection.h"

namespace vadrel::serial {

// What the lines need of the window: the three boxes' states and the lamps.
struct ModemLineControls {
    std::function<bool()> dtrChecked;    // cDTR
    std::function<bool()> rtsChecked;    // cRTS
    std::function<bool()> breakChecked;  // cBreak
    // Lights the lamps CTS, DSR, Ring and RLSD as given and repaints them at once.
    std::function<void(const std::array<bool, 4>& lit)> showLamps;
};

class ModemLines {
  public:
    ModemLines(Connection& connection, ModemLineControls controls);

    // Reads the lines, updates the lamps and repaints them; a failed read keeps the last word.
    void showmodstat();

    // Sets DTR, RTS and break of a freshly opened port to what the boxes show (a port opens with
    // its own line states), without a lamp refresh.
    void sendShownLines();

    // The boxes' handlers: each runs whenever its box's state really changes.
    void cDTRClick();
    void cRTSClick();
    void cBreakClick();

    int32_t ctsOn = 0, dsrOn = 0, ringOn = 0, rlsdOn = 0;
    uint32_t modemStat = 0;

  private:
    Connection& connection_;
    ModemLineControls c_;
};

}  // namespace vadrel::serial
