#pragma once
// SIGINT and SIGTERM reach the event loop through a socket pair, so Ctrl-C in the terminal takes
// the window's normal close path: a run is ended and its thread joined.
#include <QObject>
#include <functional>

namespace vadrel::app {

class ShutdownSignals : public QObject {
    Q_OBJECT
  public:
    // `onSignal` runs on the window thread when SIGINT or SIGTERM arrives.
    ShutdownSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~ShutdownSignals() override;
};

}  // namespace vadrel::app
