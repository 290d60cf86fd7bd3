#include "serial/port_connection.h"

#include <thread>

#include "platform/messages.h"

namespace vadrel::serial {

PortConnection::PortConnection(std::function<std::string()> portText, TextLines& memo,
                               std::function<void()> showCom)
    : portText_(std::move(portText)), memo_(memo), ShowCom_(std::move(showCom)) {}

void PortConnection::LoginCom(const std::string& portText) {
    const std::string name = "COM" + portText + ":";
    connection().hComPort = CreateFile(name);
    if (opened) opened(connection().hComPort);
    if (!connection().hComPort) {
        messages().showMessage("Kann Comport " + name + " nicht öffnen", openFailureReason());
        connection().comName.assign(1, 'x');
    } else {
        connection().comName = portText;
    }
}

void PortConnection::CloseCom() {
    CloseHandle(connection().hComPort);
}

bool PortConnection::SetupComPort(uint32_t inQueue, uint32_t outQueue) {
    const bool buffers = SetupComm(connection().hComPort, inQueue, outQueue);
    CommTimeouts timeouts;
    timeouts.readIntervalTimeout = 0xFFFFFFFF;
    timeouts.writeTotalTimeoutMultiplier = 10;
    timeouts.writeTotalTimeoutConstant = 50;
    const bool times = SetCommTimeouts(connection().hComPort, timeouts);
    return buffers && times;
}

void PortConnection::Init() {
    memo_.clear();
    SetupComPort(128, 128);
    ShowCom_();
    SetCommBreak(connection().hComPort);
    std::this_thread::sleep_for(breakPulse);
    ClearCommBreak(connection().hComPort);
}

void PortConnection::eCOMKeyUp() {
    const std::string text = portText_();
    if (text.empty() || text == connection().comName) return;
    if (beforeSwitch) beforeSwitch();
    if (connection().comName != "x") CloseCom();
    LoginCom(text);
    ShowCom_();
    if (afterSwitch) afterSwitch();
}

}  // namespace vadrel::serial
