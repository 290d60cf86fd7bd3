// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run works on: the port the window opened and the values it shares with the timer and
// the watcher. One per window (and per headless runner), owned there and handed by reference to
// every part that opens, switches, reads or counts, so no part reads a value another set up.
#include "acquisition/shared_values.h"
#include "serial/connection.h"

namespace vadrel::acquisition {

struct RunContext {
    serial::Connection connection;  // hComPort and comName; written on the window thread only
    SharedValues values;
};

}  // namespace vadrel::acquisition
