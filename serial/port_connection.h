// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connection to the port named in the COM-Port field: open, close, set-up and the start-up
// initialisation with its break pulse. A switch to another port is the run's (RunControl), which
// must end and start its watcher around it.
#include <chrono>
#include <functional>
#include <string>

#include "platform/text_lines.h"
#include "serial/connection.h"

namespace vadrel::serial {

class PortConnection {
  public:
    // Opens into `connection`; `showCom` shows the port's settings and lamps.
    PortConnection(Connection& connection, TextLines& memo, std::function<void()> showCom);

    void LoginCom(const std::string& portText);
    void CloseCom();
    bool SetupComPort(uint32_t inQueue, uint32_t outQueue);
    void Init();
    void ShowCom() { ShowCom_(); }

    Connection& connection() { return connection_; }

    // Told at once after each open, with the new handle (empty when the open failed), before
    // any message box: what shows the port's method follows it while the box is open.
    std::function<void(const PortHandle&)> opened;

    std::chrono::milliseconds breakPulse{500};

  private:
    Connection& connection_;
    TextLines& memo_;
    std::function<void()> ShowCom_;
};

}  // namespace vadrel::serial
