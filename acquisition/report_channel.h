#pragma once
// The synchronous report from the watcher thread to the window thread.
//
// The watcher hands over one report and stands still until the window has handled it. The
// window handles it from its event loop (woken by `wakeWindow`), or directly while it waits for
// the watcher to end, so that a stop never deadlocks on a report in flight.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vadrel::acquisition {

class ReportChannel {
  public:
    using Handler = std::function<void(uint16_t wParam, int32_t lParam)>;

    // `handler` must not throw (the window runs it inside its error guard).
    // `wakeWindow` is called from the sending thread and must make the window thread call
    // handlePending() soon (for example by a queued call).
    ReportChannel(Handler handler, std::function<void()> wakeWindow);

    // From the watcher thread: blocks until the window has handled the report, or the channel is
    // closed (then the report is dropped).
    void send(uint16_t wParam, int32_t lParam);

    // On the window thread: handles the pending report, if there is one that is not already
    // being handled further up the stack (a message box opened by the handler runs a nested
    // event loop).
    void handlePending();

    // On the window thread: waits until done() holds or the timeout passes, handling reports
    // that arrive meanwhile. Returns done(). Whoever makes done() true calls notify().
    bool handleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void notify();

    // No report reaches the window after this; blocked and later sends return at once.
    void close();
    bool closed() const;

  private:
    static constexpr std::chrono::milliseconds kBurst{4};
    static constexpr std::chrono::microseconds kBurstGap{300};

    struct Report {
        uint16_t wParam;
        int32_t lParam;
    };
    bool handleOneLocked(std::unique_lock<std::mutex>& lock);

    Handler handler_;
    std::function<void()> wakeWindow_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Report> pending_;
    bool inHandler_ = false;
    bool wakePosted_ = false;  // a call to handlePending is on its way
    bool draining_ = false;    // handlePending is taking reports one after the other
    bool closed_ = false;
    uint64_t handledCount_ = 0;
};

}  // namespace vadrel::acquisition
