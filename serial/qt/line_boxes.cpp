#include "serial/qt/line_boxes.h"

#include "platform/messages.h"

namespace vadrel::serial {

LineBoxes::LineBoxes(tmypanel* ledPanel, QCheckBox* cDTR, QCheckBox* cRTS, QCheckBox* cBreak)
    : lines_(ModemLineControls{
          .dtrChecked = [cDTR] { return cDTR->isChecked(); },
          .rtsChecked = [cRTS] { return cRTS->isChecked(); },
          .breakChecked = [cBreak] { return cBreak->isChecked(); },
          .showLamps =
              [ledPanel](const std::array<bool, 4>& lit) { ledPanel->setLamps(lit); },
      }) {
    QObject::connect(cDTR, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cDTRClick(); }); });
    QObject::connect(cRTS, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cRTSClick(); }); });
    QObject::connect(cBreak, &QCheckBox::toggled, ledPanel,
                     [this] { guarded([this] { lines_.cBreakClick(); }); });
}

}  // namespace vadrel::serial
