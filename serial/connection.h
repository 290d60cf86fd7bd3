// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port the window works with: the handle and the port text it was opened with. Its owner
// writes it on the window thread only (the watcher gets its own copy of the handle).
#include <string>

#include "serial/comm.h"

namespace vadrel::serial {

struct Connection {
    PortHandle hComPort;  // empty before the first open and after a failed one
    // The port text of the last successful open; "x" after a failed open.
    std::string comName;
};

}  // namespace vadrel::serial
