// SPDX-License-Identifier: GPL-3.0-or-later
// The queue both backends hand their stamped changes to.
#include "serial/edge_queue.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/async_wait.h"

namespace vadrel::serial {
namespace {

using namespace std::chrono_literals;

struct Waited {
    bool ok = false;
    CommEvent event;
};

// The queue's wait on a thread of its own; closing the queue releases it, so a change that the
// queue lost fails the test instead of hanging it.
class QueueWait : public vadrel::testing::BoundedCall<Waited> {
  public:
    explicit QueueWait(EdgeQueue& queue)
        : BoundedCall(
              [&queue] {
                  Waited waited;
                  waited.ok = queue.wait(waited.event);
                  return waited;
              },
              [&queue] { queue.close(); }) {}
};

Waited waitFor(EdgeQueue& queue) {
    return QueueWait(queue).get();
}

TEST(EdgeQueue, QueuesOnlyWhileWatchingAndDeliversOneChangeAtATime) {
    EdgeQueue queue;
    EXPECT_FALSE(queue.push(1));
    queue.setMask(EV_CTS);
    EXPECT_TRUE(queue.push(10, 2));
    EXPECT_TRUE(queue.push(20));
    for (int64_t stamp : {10, 10, 20}) {
        const Waited waited = waitFor(queue);
        ASSERT_TRUE(waited.ok);
        EXPECT_EQ(waited.event.mask, EV_CTS);
        EXPECT_EQ(waited.event.stamp, stamp);
    }
    queue.setMask(0);
    EXPECT_FALSE(queue.push(30));
    EXPECT_FALSE(queue.watching());
}

TEST(EdgeQueue, MaskChangeReleasesEveryPendingWaitAndDropsQueued) {
    EdgeQueue queue;
    queue.setMask(EV_CTS);
    QueueWait first(queue);
    QueueWait second(queue);
    ASSERT_TRUE(vadrel::testing::eventually([&] { return queue.waiting() == 2; }))
        << "the waits never began";
    EXPECT_FALSE(first.done(20ms));
    queue.setMask(EV_CTS);
    for (QueueWait* pending : {&first, &second}) {
        const Waited waited = pending->get();
        EXPECT_TRUE(waited.ok);
        EXPECT_EQ(waited.event.mask, 0u);
    }
    queue.push(5);
    queue.setMask(EV_CTS);
    queue.push(6);
    const Waited waited = waitFor(queue);
    ASSERT_TRUE(waited.ok);
    EXPECT_EQ(waited.event.stamp, 6) << "the change before the mask change is gone";
}

TEST(EdgeQueue, CloseDeliversQueuedChangesThenFailsForever) {
    EdgeQueue queue;
    queue.setMask(EV_CTS);
    queue.push(7);
    queue.close();
    EXPECT_FALSE(queue.push(8));
    queue.setMask(EV_CTS);  // does not drop what is left
    const Waited left = waitFor(queue);
    ASSERT_TRUE(left.ok);
    EXPECT_EQ(left.event.stamp, 7);
    EXPECT_FALSE(waitFor(queue).ok);
    EXPECT_FALSE(waitFor(queue).ok);

    EdgeQueue other;
    other.setMask(EV_CTS);
    QueueWait pending(other);
    ASSERT_TRUE(vadrel::testing::eventually([&] { return other.waiting() == 1; }));
    other.close();
    EXPECT_FALSE(pending.get().ok);
}

// A change that never comes: the wait fails the test within its bound and is let go.
TEST(EdgeQueue, AWaitThatIsNeverReleasedFailsWithinItsBoundInsteadOfHanging) {
    EdgeQueue queue;
    queue.setMask(EV_CTS);
    QueueWait lost(queue);
    const auto before = std::chrono::steady_clock::now();
    Waited waited;
    waited.ok = true;
    EXPECT_NONFATAL_FAILURE(waited = lost.get(100ms), "did not return within 100 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - before, vadrel::testing::kWaitBound);
    EXPECT_FALSE(waited.ok) << "released by closing the queue";
}

}  // namespace
}  // namespace vadrel::serial
