// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/tick_schedule.h"

namespace vadrel::acquisition {

void TickSchedule::start(int64_t now, int32_t periodMs, int64_t ticksPerSecond) {
    lastCut_ = now;
    periodTicks_ = periodMs > 0 ? static_cast<int64_t>(periodMs) * ticksPerSecond / 1000 : 0;
}

int64_t TickSchedule::cutFor(int64_t now) {
    if (periodTicks_ <= 0) return now;
    const int64_t due = lastCut_ + periodTicks_;
    if (now < due || now - due >= periodTicks_) {
        lastCut_ = now;
        return now;
    }
    lastCut_ = due;
    return due;
}

}  // namespace vadrel::acquisition
