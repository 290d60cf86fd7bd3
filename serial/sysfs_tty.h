// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What sysfs tells about a terminal: its kernel driver, the product it belongs to, an FTDI
// adapter's latency timer, whether a ttyS has a UART behind it. Only reads files under the
// given root (normally /sys); never opens a device.
#include <string>

#include "serial/cts_method.h"

namespace vadrel::serial {

struct TtyInfo {
    std::string name;     // "ttyUSB0"
    std::string driver;   // "ftdi_sio"; empty when sysfs names none
    std::string product;  // the USB device's product string; empty when there is none
    int latencyMs = 0;    // the latency_timer setting; 0 when the driver has none
    int uartType = -1;    // a serial_core port's "type" (0: no UART); -1 when there is none
};

// `ttyName` is a name under <sysRoot>/class/tty. The driver is that of the terminal's device,
// or of the nearest parent that has one: serial_core's own port devices ("serial-base") are
// passed over to reach the UART's driver.
TtyInfo readTtyInfo(const std::string& sysRoot, const std::string& ttyName);

// The driver table's method for the terminal, with the latency it has set.
CtsMethod ctsMethodOf(const TtyInfo& info);

}  // namespace vadrel::serial
