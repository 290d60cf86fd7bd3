// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT, SIGTERM and SIGHUP (a closed ssh session) reach the event loop through a socket pair,
// so Ctrl-C in the terminal takes the window's normal close path: a run is ended and its thread
// joined. Once this object is gone they are ignored: the program is then ending anyway.
#include <QObject>
#include <functional>

namespace vadrel::app {

class ShutdownSignals : public QObject {
    Q_OBJECT
  public:
    // `onSignal` runs on the window thread when one of them arrives (once for a burst).
    ShutdownSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~ShutdownSignals() override;
};

}  // namespace vadrel::app
