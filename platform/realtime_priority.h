// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real-time scheduling priority for the calling thread, where the system grants one to an
// unprivileged process.

namespace vadrel {

// Raises the calling thread to round-robin real-time scheduling at a low real-time priority, as
// far as RLIMIT_RTPRIO allows the process. Where the limit is 0, or the system refuses, the thread
// keeps its priority and nothing is said. Returns whether it was raised.
bool raiseToRealtimePriority();

}  // namespace vadrel
