// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where each interval ends, on the stamps' clock: the timer's start plus n periods. A timer that
// fires late still ends its interval where it was due, so a busy window thread moves no pulse
// from one interval into the next.
#include <cstdint>

namespace vadrel::acquisition {

class TickSchedule {
  public:
    // The timer starts now with this period; `ticksPerSecond` is the stamps' frequency.
    void start(int64_t now, int32_t periodMs, int64_t ticksPerSecond);
    void stop() { periodTicks_ = 0; }

    // A tick has come at `now`: the stamp where its interval ends. That is its due time, or
    // `now` when the tick is early or without a schedule; a tick more than a whole period late
    // (the timer skipped one) ends at `now` and the schedule goes on from there.
    int64_t cutFor(int64_t now);

  private:
    int64_t periodTicks_ = 0;
    int64_t lastCut_ = 0;
};

}  // namespace vadrel::acquisition
