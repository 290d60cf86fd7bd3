// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CTS changes a device has seen and not yet handed to a wait. Both backends stamp each change
// where they observe it and queue it here, so a busy consumer never delays a stamp.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "serial/comm.h"

namespace vadrel::serial {

class EdgeQueue {
  public:
    // Beyond this many batches, new changes join the newest one.
    static constexpr std::size_t kMaxBatches = 65536;

    // Queues `count` CTS changes with the same stamp, but only while the mask watches CTS and the
    // queue is open. Returns whether they were queued.
    bool push(int64_t stamp, uint64_t count = 1);

    // Takes the oldest change (mask EV_CTS and its stamp). Blocks while there is none; returns
    // true with mask 0 when the mask is set meanwhile, and false once the queue is closed and
    // drained.
    bool wait(CommEvent& event);

    // Drops the queued changes and releases every pending wait with mask 0. Ignored once closed.
    void setMask(uint32_t mask);
    uint32_t mask() const;
    std::size_t batchCount() const;
    // Waits that have begun and not yet returned (a test sees a wait pending).
    std::size_t waiting() const;
    bool watching() const;

    // Changes already queued are still delivered; after them every wait fails at once.
    void close();
    bool isClosed() const;

  private:
    struct Batch {
        int64_t stamp;
        uint64_t count;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> batches_;
    uint32_t mask_ = 0;
    uint64_t maskGeneration_ = 0;  // grows at every setMask, so a pending wait sees it
    bool closed_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace vadrel::serial
