// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_connection.h"

#include <thread>

#include "platform/messages.h"

namespace vadrel::serial {

PortConnection::PortConnection(Connection& connection, TextLines& memo,
                               std::function<void()> showCom)
    : connection_(connection), memo_(memo), ShowCom_(std::move(showCom)) {}

void PortConnection::LoginCom(const std::string& portText) {
    const std::string name = "COM" + portText + ":";
    connection_.hComPort = CreateFile(name);
    if (opened) opened(connection_.hComPort);
    if (!connection_.hComPort) {
        messages().showMessage("Kann Comport " + name + " nicht öffnen", openFailureReason());
        connection_.comName.assign(1, 'x');
    } else {
        connection_.comName = portText;
    }
}

void PortConnection::CloseCom() {
    CloseHandle(connection_.hComPort);
}

bool PortConnection::SetupComPort(uint32_t inQueue, uint32_t outQueue) {
    const bool buffers = SetupComm(connection_.hComPort, inQueue, outQueue);
    CommTimeouts timeouts;
    timeouts.readIntervalTimeout = 0xFFFFFFFF;
    timeouts.writeTotalTimeoutMultiplier = 10;
    timeouts.writeTotalTimeoutConstant = 50;
    const bool times = SetCommTimeouts(connection_.hComPort, timeouts);
    return buffers && times;
}

void PortConnection::Init() {
    memo_.clear();
    SetupComPort(128, 128);
    ShowCom_();
    SetCommBreak(connection_.hComPort);
    std::this_thread::sleep_for(breakPulse);
    ClearCommBreak(connection_.hComPort);
}

}  // namespace vadrel::serial
