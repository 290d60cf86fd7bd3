// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/realtime_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace vadrel {

bool raiseToRealtimePriority() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
    // Only what the limit grants without privileges: a process that may do more (root) still
    // stays within its limit, so running as root changes nothing here.
    // A low real-time priority is enough to come before every normal thread; the system's own
    // real-time threads (interrupt handling, watchdogs) stay above it.
    constexpr rlim_t kModest = 10;
    const int wanted = static_cast<int>(std::min(limit.rlim_cur, kModest));
    sched_param param{};
    param.sched_priority = wanted;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

}  // namespace vadrel
