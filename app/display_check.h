// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the window will find a display, asked before Qt is started: without one Qt aborts
// with a text that points the user at reinstalling.
#include <functional>
#include <string>
#include <vector>

namespace vadrel::app {

// Empty when a display is there or a platform without one (offscreen, vnc, ...) was chosen,
// by "-platform <name>" among `argv` (all arguments, the program's name first) or by
// QT_QPA_PLATFORM; otherwise one line for the user. `env` reads an environment variable
// (nullptr when unset).
std::string missingDisplay(const std::vector<std::string>& argv,
                           const std::function<const char*(const char*)>& env);

}  // namespace vadrel::app
