#pragma once
// Who else hears of a measurement's resets and interval ticks (statistics, recording), without
// touching the log and chart logic. Called on the window thread, after the log has the tick.
#include <cstdint>

namespace vadrel::acquisition {

struct TickReport {
    int32_t tickNo = 0;      // the tick's number since the reset, from 1
    int32_t pulses = 0;      // pulses of the interval just ended
    int32_t pulseCount = 0;  // pulses since the reset
    int32_t intervalMs = 0;  // the interval text's value at this tick
    double elapsedMs = 0;    // summed interval lengths since the reset
};

class TickObserver {
  public:
    virtual ~TickObserver() = default;
    virtual void measurementReset() = 0;
    virtual void tickReported(const TickReport& report) = 0;
    // The interval in progress ends without a tick (the run stops or is reset, also while ticks
    // fail on a bad interval text): its pulses so far, and the count since the reset.
    virtual void intervalCut(const TickReport& partial) { (void)partial; }
};

}  // namespace vadrel::acquisition
