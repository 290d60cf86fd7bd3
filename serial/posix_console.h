// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a device is a kernel console: toggling lines or sending a break there disturbs the
// system, so the POSIX backend never opens one.
#include <string>

#include "serial/posix_port.h"

namespace vadrel::serial {

// `info` is the device's stat (or fstat) record. A console is one named in /proc/consoles (by
// its real path, its device number there, or the device number of /dev/<name>) or /dev/console
// itself. When /proc/consoles cannot be read the answer is yes. Says why in the system's log.
bool isKernelConsole(const PosixSys& sys, const std::string& path, const struct stat& info);

}  // namespace vadrel::serial
