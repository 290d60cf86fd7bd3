// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qt/line_boxes.h"

#include "platform/messages.h"

namespace vadrel::serial {

LineBoxes::LineBoxes(Connection& connection, tmypanel* ledPanel, QCheckBox* cDTR, QCheckBox* cRTS,
                     QCheckBox* cBreak)
    : lines_(
          connection,
          ModemLineControls{
              .dtrChecked = [cDTR] { return cDTR->isChecked(); },
              .rtsChecked = [cRTS] { return cRTS->isChecked(); },
              .breakChecked = [cBreak] { return cBreak->isChecked(); },
              .showLamps = [ledPanel](const std::array<bool, 4>& lit) { ledPanel->setLamps(lit); },
          }) {
    QObject::connect(cDTR, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cDTRClick(); }); });
    QObject::connect(cRTS, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cRTSClick(); }); });
    QObject::connect(cBreak, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cBreakClick(); }); });
}

}  // namespace vadrel::serial
