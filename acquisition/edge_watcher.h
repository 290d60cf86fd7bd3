// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The edge watcher: a thread that waits on the port, counts every second CTS change as a pulse,
// and hands every change with its stamp to the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "acquisition/report_channel.h"
#include "acquisition/shared_values.h"
#include "serial/comm.h"

namespace vadrel::acquisition {

class tMyCTRLThread {
  public:
    // Hands one change over to the window; it returns without waiting for the window, so the
    // watcher goes on counting while the window is busy.
    using Send = std::function<void(const Change& change)>;

    // Starts the thread at once. The port's event mask must already watch CTS.
    // `onFinished` runs on the watcher thread as its last action.
    tMyCTRLThread(serial::PortHandle port, SharedValues& values, Send send,
                  std::function<void()> onFinished = {});
    // Asks the thread to end and joins it. The owner must have released a pending wait (by
    // setting the event mask).
    ~tMyCTRLThread();

    tMyCTRLThread(const tMyCTRLThread&) = delete;
    tMyCTRLThread& operator=(const tMyCTRLThread&) = delete;

    // The thread ends after its current wait completes, or before its next one begins.
    void Terminate() { terminated_.store(true); }
    bool finished() const { return finished_.load(); }
    uint32_t eventMask() const { return FEventMask.load(); }

    // Runs `whileHeld` while no pulse is being counted and handed over, so a reset of the count
    // falls wholly before or after each pulse's increment and report.
    void holdCount(const std::function<void()>& whileHeld);

  private:
    void Execute();

    serial::PortHandle port_;
    SharedValues& values_;
    Send send_;
    std::function<void()> onFinished_;
    std::mutex countMutex_;
    std::atomic<uint32_t> FEventMask{0};  // the mask of the latest completed wait
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace vadrel::acquisition
