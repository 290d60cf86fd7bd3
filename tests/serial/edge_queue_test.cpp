// The queue both backends hand their stamped changes to.
#include "serial/edge_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace vadrel::serial {
namespace {

std::future<std::pair<bool, CommEvent>> waitAsync(EdgeQueue& queue) {
    return std::async(std::launch::async, [&queue] {
        CommEvent event;
        const bool ok = queue.wait(event);
        return std::pair{ok, event};
    });
}

TEST(EdgeQueue, QueuesOnlyWhileWatchingAndDeliversOneChangeAtATime) {
    EdgeQueue queue;
    EXPECT_FALSE(queue.push(1));
    queue.setMask(EV_CTS);
    EXPECT_TRUE(queue.push(10, 2));
    EXPECT_TRUE(queue.push(20));
    for (int64_t stamp : {10, 10, 20}) {
        CommEvent event;
        ASSERT_TRUE(queue.wait(event));
        EXPECT_EQ(event.mask, EV_CTS);
        EXPECT_EQ(event.stamp, stamp);
    }
    queue.setMask(0);
    EXPECT_FALSE(queue.push(30));
    EXPECT_FALSE(queue.watching());
}

TEST(EdgeQueue, MaskChangeReleasesEveryPendingWaitAndDropsQueued) {
    EdgeQueue queue;
    queue.setMask(EV_CTS);
    auto first = waitAsync(queue);
    auto second = waitAsync(queue);
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    queue.setMask(EV_CTS);
    for (auto* pending : {&first, &second}) {
        ASSERT_EQ(pending->wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto [ok, event] = pending->get();
        EXPECT_TRUE(ok);
        EXPECT_EQ(event.mask, 0u);
    }
    queue.push(5);
    queue.setMask(EV_CTS);
    queue.push(6);
    CommEvent event;
    ASSERT_TRUE(queue.wait(event));
    EXPECT_EQ(event.stamp, 6) << "the change before the mask change is gone";
}

TEST(EdgeQueue, CloseDeliversQueuedChangesThenFailsForever) {
    EdgeQueue queue;
    queue.setMask(EV_CTS);
    queue.push(7);
    queue.close();
    EXPECT_FALSE(queue.push(8));
    queue.setMask(EV_CTS);  // does not drop what is left
    CommEvent event;
    ASSERT_TRUE(queue.wait(event));
    EXPECT_EQ(event.stamp, 7);
    EXPECT_FALSE(queue.wait(event));
    EXPECT_FALSE(queue.wait(event));

    EdgeQueue other;
    other.setMask(EV_CTS);
    auto pending = waitAsync(other);
    other.close();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(pending.get().first);
}

}  // namespace
}  // namespace vadrel::serial
