// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The COM-Port field's drop-down: the machine's serial ports with driver, product and counting
// method, consoles shown but not choosable, and the simulated tube. Choosing one sets the
// field's text at once and switches the port once.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "serial/port_list.h"

namespace vadrel::serial {

class PortMenu : public QObject {
  public:
    using Lister = std::function<std::vector<PortEntry>()>;
    // `switchPort` switches to the port the field names.
    PortMenu(QLineEdit* eCOM, Lister list, std::function<void()> switchPort);

    // Lists the ports afresh (adapters come and go); done each time the menu opens.
    void fill();
    QMenu* menu() { return menu_.get(); }
    QAction* button() { return button_; }

  private:
    QLineEdit* eCOM_;
    Lister list_;
    std::function<void()> switchPort_;
    std::unique_ptr<QMenu> menu_;
    QAction* button_;
};

}  // namespace vadrel::serial
