#pragma once
// The connection to the port named in the COM-Port field: open, set-up, the start-up
// initialisation with its break pulse, and the switch when the field changes.
#include <chrono>
#include <functional>
#include <string>

#include "platform/text_lines.h"
#include "serial/connection.h"

namespace vadrel::serial {

class PortConnection {
  public:
    // `portText` reads the COM-Port field; `showCom` shows the port's settings and lamps.
    PortConnection(std::function<std::string()> portText, TextLines& memo,
                   std::function<void()> showCom);

    void LoginCom(const std::string& portText);
    void CloseCom();
    bool SetupComPort(uint32_t inQueue, uint32_t outQueue);
    void Init();
    // Every key released in the COM-Port field.
    void eCOMKeyUp();

    // Told at once after each open, with the new handle (empty when the open failed), before
    // any message box: what shows the port's method follows it while the box is open.
    std::function<void(const PortHandle&)> opened;
    // A running measurement hooks in here to let go of the old port and to take up the new one.
    std::function<void()> beforeSwitch;
    std::function<void()> afterSwitch;

    std::chrono::milliseconds breakPulse{500};

  private:
    std::function<std::string()> portText_;
    TextLines& memo_;
    std::function<void()> ShowCom_;
};

}  // namespace vadrel::serial
