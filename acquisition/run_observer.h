// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who follows a run without the run knowing them: the recording, the statistics, the CTS status
// (the publishing sinks follow the recording's rows on the disk: recording/attach.h). All calls
// come on the window thread (the headless runner's loop), in the order the observers attached,
// after the log has the line; so an observer attached after the statistics and the recording
// finds both already updated for the same tick.
#include <cstdint>
#include <string>

#include "platform/observer_list.h"

namespace vadrel::acquisition {

// A measurement begins on a running run: at the start, and again at each "Reset" during it.
struct RunStart {
    std::string portText;     // the text of the port watched ("x" after a failed switch)
    int32_t intervalMs = 0;   // the interval text's value, checked before anything started
    bool afterReset = false;  // false: the run's start
};

struct TickReport {
    int32_t tickNo = 0;      // the tick's number since the reset, from 1: the row of its run
    int32_t pulses = 0;      // pulses of the interval just ended
    int32_t pulseCount = 0;  // pulses since the reset, as the log line shows it
    int32_t intervalMs = 0;  // the interval text's value at this tick
    double elapsedMs = 0;    // summed interval lengths since the reset
    int64_t endedNsAgo = 0;  // how long before the report the interval ended (a late tick)
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // The counters were zeroed: at every start (before runStarted) and at every "Reset", during a
    // run or not.
    virtual void measurementReset() {}
    virtual void runStarted(const RunStart& start) { (void)start; }
    // A watcher has started on the run's port: after the start and after each port switch.
    virtual void watchingPort() {}
    virtual void tickReported(const TickReport& tick) { (void)tick; }
    // The interval in progress ends without a tick (the run stops or is reset, also while ticks
    // fail on a bad interval text): its pulses so far, and the count since the reset.
    virtual void intervalCut(const TickReport& partial) { (void)partial; }
    // The run has ended: its watcher joined, its timer stopped.
    virtual void runStopped() {}
};

using RunObservers = ObserverList<RunObserver>;

}  // namespace vadrel::acquisition
