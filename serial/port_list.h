// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The machine's serial ports as a user would choose among them: each with its driver, product
// and how it counts CTS, consoles marked as refused, and the simulated tube. Read from sysfs,
// /proc and /dev alone: listing never opens a device.
#include <string>
#include <vector>

#include "serial/cts_method.h"

namespace vadrel::serial {

// Where the listing reads; a test gives trees of its own.
struct SystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string dev = "/dev";
};

struct PortEntry {
    std::string portText;  // what the COM-Port field takes: "/dev/ttyUSB0", "SIM"
    std::string ttyName;   // "ttyUSB0"; empty for the simulated tube
    std::string driver;
    std::string product;
    CtsMethod method;
    std::string refusal;  // why the program will not open it; empty when it will
};

// /dev/ttyS* with a UART, /dev/ttyUSB*, /dev/ttyACM* in number order, then the stable names
// under /dev/serial/by-id, then "SIM".
std::vector<PortEntry> listPorts(const SystemRoots& roots = {});

// The terminals that are kernel consoles: /proc/consoles and /sys/class/tty/console/active.
// False when /proc/consoles cannot be read (then any port may be one).
bool readConsoleNames(const SystemRoots& roots, std::vector<std::string>& names);

// One line per port, in columns: port, driver, counting method or refusal, product. Control
// characters (and the backslash) in names read from the system are written as \xNN.
std::string portListText(const std::vector<PortEntry>& ports);
// One line for a menu entry, escaped the same way.
std::string portEntryLabel(const PortEntry& port);
// What a port's text shows as \xNN escapes.
std::string printableText(const std::string& text);
// The group a long list shows the port in: "ttyS", "ttyUSB", "ttyACM", "by-id", "simuliert".
std::string portKind(const PortEntry& port);

}  // namespace vadrel::serial
