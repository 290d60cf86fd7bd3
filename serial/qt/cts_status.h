// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells the user how the open port counts CTS: the method in a status bar panel (the longer
// explanation as its tooltip), and a message box when a run starts on a port that cannot count,
// once per port.
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <set>
#include <string>

#include "serial/comm.h"

namespace vadrel::serial {

class CtsStatus : public QObject {
  public:
    // `panel` is the status bar panel that shows the method.
    explicit CtsStatus(QLabel* panel, QObject* parent = nullptr);

    // Shows the port's method; an invalid handle empties the panel.
    void show(const PortHandle& port);
    // A run has started on `port`, named by the COM-Port text `portText`.
    void runStarted(const PortHandle& port, const std::string& portText);

  private:
    QLabel* panel_;
    // A driver's method can change during a run once checking has found it out.
    QTimer refresh_;
    PortHandle shown_;
    std::set<std::string> warned_;
};

}  // namespace vadrel::serial
