// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The report from the watcher thread to the window thread.
//
// The watcher queues every CTS change it has counted, with its stamp, and goes back to its wait
// at once; the window takes everything queued as one batch (one wake-up for many changes) and
// handles the changes one by one, in order. The window is woken by `wakeWindow` from its event
// loop, and handles batches directly while it waits for the watcher to end, so that a stop
// never waits on a report in flight.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vadrel::acquisition {

// One report: the words the window's handler reads, and the stamp of the change it stands for.
struct Change {
    uint16_t wParam = 0;
    int32_t lParam = 0;
    int64_t stamp = 0;
    bool operator==(const Change&) const = default;
};

class ReportChannel {
  public:
    // `stale`: the change was counted before the latest markStale (a reset since); `last`: the
    // batch's last change, after which the screen shows what the batch left.
    using Handler = std::function<void(const Change& change, bool stale, bool last)>;

    // `handler` must not throw (the window runs it inside its error guard).
    // `wakeWindow` is called from the sending thread and must make the window thread call
    // handlePending() soon (for example by a queued call).
    ReportChannel(Handler handler, std::function<void()> wakeWindow);

    // From the watcher thread: queues the change and returns. The first change after the window
    // took a batch wakes it; the ones after join that wake-up's batch.
    void send(const Change& change);

    // On the window thread: takes what is queued as one batch and handles it, and the batches
    // that come meanwhile or soon after, for a short burst. Does nothing in a nested event loop
    // (a message box opened by the handler): the batch further up the stack is finished first.
    void handlePending();
    // On the window thread: handles every change queued so far (not in a nested event loop).
    void handleQueued();
    // On the window thread, where an interval ends at the stamp `cut`: handles the changes
    // queued so far up to it; the first one stamped after `cut` and up to `now` waits with all
    // behind it for the next take (a stamp after `now` is no stamp of this clock and counts as
    // before the cut). Returns the first held-back change that is not stale and has `word` as
    // its wParam; none when nothing of that kind waits or nothing could be taken.
    std::optional<Change> handleQueuedUpTo(int64_t cut, int64_t now, uint16_t word);

    // On the window thread: waits until done() holds or the timeout passes, handling batches
    // that arrive meanwhile. Returns done(). Whoever makes done() true calls notify().
    bool handleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void notify();

    // On the window thread: the changes queued so far, and the rest of a batch being handled,
    // belong to a measurement that has just been cleared; they reach the handler as stale.
    void markStale();

    // No report reaches the window after this; later sends are dropped.
    void close();

    // For measurements: the largest age of a batch's oldest change when the window took it (in
    // the stamps' units, against queryPerformanceCounter), since the last call.
    int64_t takeMaxBacklog();

  private:
    // Short: a tick is posted from the timer and waits behind the bursts queued before it.
    static constexpr std::chrono::milliseconds kBurst{1};
    static constexpr std::chrono::microseconds kBurstGap{300};

    // Takes the queue and handles it; false when there was nothing to take or a batch is already
    // in hand further up the stack.
    bool handleBatchLocked(std::unique_lock<std::mutex>& lock);
    // The same for the queue's first `count` changes only.
    bool handleBatchLocked(std::unique_lock<std::mutex>& lock, std::size_t count);
    // Changes queued while a batch was in hand posted no wake: one is posted now.
    void wakeForLeftoversLocked(std::unique_lock<std::mutex>& lock);

    Handler handler_;
    std::function<void()> wakeWindow_;
    // All state below is guarded by mutex_; changed_ wakes a window waiting in handleUntil.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // The changes queued and not yet taken by the window, oldest first.
    std::vector<Change> queue_;
    // The batch the window handles; kept as a member so its memory is reused.
    std::vector<Change> batch_;
    // The window thread is handling a batch: set and cleared around it. A nested event loop sees
    // it and leaves the queue to the batch further up.
    bool inBatch_ = false;
    // The first this many changes of queue_ are stale.
    std::size_t staleQueued_ = 0;
    // Grows at every markStale, so the rest of the batch in hand turns stale.
    uint64_t staleMarks_ = 0;
    // handlePending takes and waits for batches for a short burst: set and cleared by it; a
    // change sent meanwhile posts no wake, the burst takes it.
    bool inBurst_ = false;
    // A call to handlePending is on its way: set by the sender that posts it, cleared by that
    // call when it runs, so at most one is queued.
    bool wakePosted_ = false;
    // Set once by close and never cleared.
    bool closed_ = false;
    int64_t maxBacklog_ = 0;
};

}  // namespace vadrel::acquisition
