// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/edge_watcher.h"

#include "platform/realtime_priority.h"

namespace vadrel::acquisition {

tMyCTRLThread::tMyCTRLThread(serial::PortHandle port, SharedValues& values, Send send,
                             std::function<void()> onFinished)
    : port_(std::move(port)),
      values_(values),
      send_(std::move(send)),
      onFinished_(std::move(onFinished)),
      thread_([this] { Execute(); }) {}

tMyCTRLThread::~tMyCTRLThread() {
    Terminate();
    if (thread_.joinable()) thread_.join();
}

void tMyCTRLThread::holdCount(const std::function<void()>& whileHeld) {
    std::lock_guard lock(countMutex_);
    whileHeld();
}

void tMyCTRLThread::Execute() {
    // On a busy machine the wait's wake-up would otherwise queue behind every other thread.
    vadrel::raiseToRealtimePriority();
    bool odd = true;  // the first change this watcher sees starts a pulse
    while (!terminated_.load()) {
        serial::CommEvent event;
        if (!serial::WaitCommEvent(port_, event)) break;
        FEventMask.store(event.mask);
        if (event.mask & serial::EV_CTS) {
            if (odd) {
                std::lock_guard lock(countMutex_);
                // The atomic wraps after 2^31 pulses; the report's copy must wrap with it.
                const auto count = static_cast<int32_t>(
                    static_cast<uint32_t>(values_.pulseCount.fetch_add(1)) + 1u);
                send_(Change{wpPulse, count, event.stamp});
            } else {
                send_(Change{wpPulseEnd, static_cast<int32_t>(static_cast<uint32_t>(event.stamp)),
                             event.stamp});
            }
            odd = !odd;
        }
    }
    finished_.store(true);
    if (onFinished_) onFinished_();
}

}  // namespace vadrel::acquisition
