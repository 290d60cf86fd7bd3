// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/edge_queue.h"

#include "platform/clock.h"

namespace vadrel::serial {

bool EdgeQueue::push(int64_t stamp, uint64_t count) {
    if (count == 0) return false;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !(mask_ & EV_CTS)) return false;
        // Changes stamped alike, or arriving while a consumer lags far behind, join the newest
        // batch, so the queue stays small however fast they come.
        if (!batches_.empty() && (batches_.back().stamp == stamp || batches_.size() >= kMaxBatches))
            batches_.back() = {stamp, batches_.back().count + count};
        else
            batches_.push_back({stamp, count});
    }
    changed_.notify_all();
    return true;
}

std::size_t EdgeQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool EdgeQueue::wait(CommEvent& event) {
    std::unique_lock lock(mutex_);
    const uint64_t generation = maskGeneration_;
    ++waiting_;
    changed_.wait(lock,
                  [&] { return maskGeneration_ != generation || !batches_.empty() || closed_; });
    --waiting_;
    if (maskGeneration_ != generation) {
        event = {0, queryPerformanceCounter()};
        return true;
    }
    if (!batches_.empty()) {
        Batch& front = batches_.front();
        event = {EV_CTS, front.stamp};
        if (--front.count == 0) batches_.pop_front();
        return true;
    }
    return false;
}

void EdgeQueue::setMask(uint32_t mask) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        mask_ = mask;
        batches_.clear();
        ++maskGeneration_;
    }
    changed_.notify_all();
}

uint32_t EdgeQueue::mask() const {
    std::lock_guard lock(mutex_);
    return mask_;
}

std::size_t EdgeQueue::batchCount() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
}

bool EdgeQueue::watching() const {
    std::lock_guard lock(mutex_);
    return !closed_ && (mask_ & EV_CTS);
}

void EdgeQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EdgeQueue::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace vadrel::serial
