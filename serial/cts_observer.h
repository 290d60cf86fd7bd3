// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread that watches a terminal's CTS line and queues every change it finds, and the
// state machine that picks (or finds out) where the changes come from: the kernel's wait, its
// counter, the level read after a wake or sampled. The system calls it needs come through
// CtsLines, so this file holds only the logic.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/cts_method.h"
#include "serial/edge_queue.h"
#include "serial/sys_error.h"

namespace vadrel::serial {

// The terminal's CTS operations, with each result already in its category.
class CtsLines {
  public:
    virtual ~CtsLines() = default;
    virtual SysResult readCount(uint32_t& count) = 0;  // the kernel's CTS counter
    virtual SysResult readLevel(bool& level) = 0;      // the CTS level
    // Blocks until CTS changes (ok) or a signal comes (interrupted).
    virtual SysResult waitForChange() = 0;
    // From `period` on, releases the calling thread's blocking calls, again every `period`
    // until called with zero. False when it cannot (then waits block until a change).
    virtual bool releaseWaitsEvery(std::chrono::nanoseconds period) = 0;
    // Breaks the given thread out of a blocking call; a wake just before the call is lost.
    virtual void interrupt(std::thread::native_handle_type thread) = 0;
    // Called first on the observer's own thread, so that an interrupt can reach it.
    virtual void enterThread() = 0;
    virtual void say(const std::string& line) = 0;
    // Says each distinct failure of a call once.
    virtual void sayOnce(const char* call, int error) = 0;
};

class CtsObserver {
  public:
    // `path` names the port in what is said. `method` is the driver table's choice.
    CtsObserver(CtsLines& lines, EdgeQueue& queue, std::string path, std::string ttyName,
                CtsMethod method);
    ~CtsObserver();
    CtsObserver(const CtsObserver&) = delete;
    CtsObserver& operator=(const CtsObserver&) = delete;

    // Takes the starting point, so no change after it is missed, and starts the thread. False
    // when the device failed.
    bool start();
    // Ends the thread and joins it; nothing is queued after it returns.
    void stop();
    bool running() const { return thread_.joinable(); }
    bool failed() const { return failed_.load(); }
    // The method as far as it is known now.
    CtsMethod method() const;

  private:
    enum class Step { goOn, end };

    void main();
    void run();
    Step observeChecking();
    Step observeSettled();
    bool deliverCount(int64_t stamp);
    bool deliverLevelAfterWake(int64_t stamp, bool woke);
    bool deliverSampledLevel(int64_t stamp);
    void settle(CtsSource source);
    void fallBack(const char* call, int error, const char* cannot, CtsSource instead);
    void fail(const char* call, int error);
    void sayNoteOnce();
    int64_t sleepToNextSample();

    CtsLines& lines_;
    EdgeQueue& queue_;
    const std::string path_;
    const std::string ttyName_;
    const CtsMethod table_;  // what the driver table gave

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::mutex exitMutex_;
    std::condition_variable exited_;
    bool threadExited_ = false;

    // Changed by the thread as it finds what the driver does; read by method().
    std::atomic<CtsSource> source_;
    std::atomic<bool> checking_;

    // The thread's own state; start() sets it only while no thread runs.
    uint32_t lastCount_ = 0;
    bool lastLevel_ = false;
    bool settleNext_ = true;  // the next wait follows a reading that found changes
    uint64_t delivered_ = 0;  // changes queued, to tell a wake that found some
    bool saidNote_ = false;
    int64_t nextSampleNs_ = 0;
    // While checking the counter:
    bool canWait_ = true;         // the wait has not been refused
    bool ctsWoke_ = false;        // a wait ended by a CTS change
    bool counterMoved_ = false;   // the counter moved with the line: it is trusted
    int64_t firstCountedAt_ = 0;  // when the trusted counter first moved
    std::vector<int64_t> held_;   // level changes not yet confirmed or refuted by the counter
    bool releasing_ = false;      // the periodic release of waits is armed
};

}  // namespace vadrel::serial
