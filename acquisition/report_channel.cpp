// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/report_channel.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace vadrel::acquisition {

ReportChannel::ReportChannel(Handler handler, std::function<void()> wakeWindow)
    : handler_(std::move(handler)), wakeWindow_(std::move(wakeWindow)) {}

void ReportChannel::send(const Change& change) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    queue_.push_back(change);
    changed_.notify_all();  // a window waiting in handleUntil takes it from here
    // A batch in hand, a burst that waits for it, or a wake on its way takes this change too.
    if (wakePosted_ || inBatch_ || inBurst_) return;
    wakePosted_ = true;
    lock.unlock();
    wakeWindow_();
}

bool ReportChannel::handleBatchLocked(std::unique_lock<std::mutex>& lock) {
    return handleBatchLocked(lock, queue_.size());
}

bool ReportChannel::handleBatchLocked(std::unique_lock<std::mutex>& lock, std::size_t count) {
    if (inBatch_ || closed_ || queue_.empty() || count == 0) return false;
    std::size_t staleInBatch = 0;
    if (count >= queue_.size()) {
        batch_.swap(queue_);
        staleInBatch = std::exchange(staleQueued_, 0);
    } else {
        const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(count);
        batch_.assign(queue_.begin(), end);
        queue_.erase(queue_.begin(), end);
        staleInBatch = std::min(staleQueued_, count);
        staleQueued_ -= staleInBatch;
    }
    maxBacklog_ = std::max(maxBacklog_, queryPerformanceCounter() - batch_.front().stamp);
    inBatch_ = true;
    const uint64_t staleMarks = staleMarks_;
    for (std::size_t i = 0; i < batch_.size() && !closed_; ++i) {
        const bool stale = i < staleInBatch || staleMarks_ != staleMarks;
        lock.unlock();
        handler_(batch_[i], stale, i + 1 == batch_.size());
        lock.lock();
    }
    batch_.clear();
    inBatch_ = false;
    changed_.notify_all();
    return true;
}

void ReportChannel::wakeForLeftoversLocked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty() || inBatch_ || closed_ || wakePosted_) return;
    wakePosted_ = true;
    lock.unlock();
    wakeWindow_();
    lock.lock();
}

void ReportChannel::handlePending() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    // This is the posted call, whoever goes on: a later send must post again.
    wakePosted_ = false;
    if (inBatch_) return;  // a nested event loop: the batch further up goes on
    // For a short burst the next changes are waited for and taken from here: a change that
    // wakes a waiting thread costs less than one that goes round the event loop, and the
    // window keeping up would otherwise take each change at a wake-up of its own. The burst is
    // short, so paints and timers still come in time.
    const auto burstEnd = Clock::now() + kBurst;
    inBurst_ = true;
    while (Clock::now() < burstEnd) {
        if (handleBatchLocked(lock)) continue;
        if (!changed_.wait_for(lock, kBurstGap, [&] { return closed_ || !queue_.empty(); })) break;
        if (closed_) break;
    }
    inBurst_ = false;
    wakeForLeftoversLocked(lock);
}

void ReportChannel::handleQueued() {
    std::unique_lock lock(mutex_);
    handleBatchLocked(lock);
    wakeForLeftoversLocked(lock);
}

std::optional<Change> ReportChannel::handleQueuedUpTo(int64_t cut, int64_t now, uint16_t word) {
    std::unique_lock lock(mutex_);
    if (inBatch_ || closed_) return std::nullopt;
    const auto later = std::find_if(queue_.begin(), queue_.end(), [&](const Change& change) {
        return change.stamp > cut && change.stamp <= now;
    });
    handleBatchLocked(lock, static_cast<std::size_t>(later - queue_.begin()));
    // Everything still queued comes after what was handled; the answer is the first of the kind
    // asked for among the fresh ones.
    const auto first = std::find_if(queue_.begin() + static_cast<std::ptrdiff_t>(staleQueued_),
                                    queue_.end(),
                                    [word](const Change& change) { return change.wParam == word; });
    const std::optional<Change> held =
        first == queue_.end() ? std::nullopt : std::optional<Change>(*first);
    wakeForLeftoversLocked(lock);
    return held;
}

bool ReportChannel::handleUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    bool reached = true;
    while (!done()) {
        if (handleBatchLocked(lock)) continue;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            reached = done();
            break;
        }
    }
    wakeForLeftoversLocked(lock);
    return reached;
}

void ReportChannel::notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void ReportChannel::markStale() {
    std::lock_guard lock(mutex_);
    staleQueued_ = queue_.size();
    ++staleMarks_;
}

void ReportChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    staleQueued_ = 0;
    changed_.notify_all();
}

int64_t ReportChannel::takeMaxBacklog() {
    std::lock_guard lock(mutex_);
    return std::exchange(maxBacklog_, 0);
}

}  // namespace vadrel::acquisition
