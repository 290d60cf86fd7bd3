#pragma once
// The connection to the port named in the COM-Port field: open, set-up, the start-up
// initialisation with its break pulse, and the switch when the field changes.
#include <QLineEdit>
#include <chrono>
#include <functional>
#include <string>

#include "platform/text_lines.h"
#include "serial/comm.h"

namespace vadrel::serial {

struct Connection {
    PortHandle hComPort;  // empty before the first open and after a failed one
    // The port text of the last successful open; "x" after a failed open.
    std::string comName;
};
Connection& connection();

class PortConnection {
  public:
    // `showCom` shows the port's settings and lamps.
    PortConnection(QLineEdit* eCOM, TextLines& memo, std::function<void()> showCom);

    void LoginCom(const std::string& portText);
    void CloseCom();
    bool SetupComPort(uint32_t inQueue, uint32_t outQueue);
    void Init();
    // Every key released in the COM-Port field.
    void eCOMKeyUp();

    // A running measurement hooks in here to let go of the old port and to take up the new one.
    std::function<void()> beforeSwitch;
    std::function<void()> afterSwitch;

    std::chrono::milliseconds breakPulse{500};

  private:
    QLineEdit* eCOM_;
    TextLines& memo_;
    std::function<void()> ShowCom_;
};

}  // namespace vadrel::serial
