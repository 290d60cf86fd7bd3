// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/report_channel.h"
#include "acquisition/shared_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/hang_guard.h"

namespace vadrel::acquisition {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct Handled {
    int32_t lParam;
    bool stale;
    bool last;
    bool operator==(const Handled&) const = default;
};

Change pulse(int32_t n) {
    return {wpPulse, n, n * 1000};
}

// The window side of these tests is the test thread itself; wakeWindow only counts.
struct ChannelFixture : ::testing::Test {
    std::vector<Handled> handled;
    std::function<void(const Change&)> inHandler = [](const Change&) {};
    std::atomic<int> wakes{0};
    ReportChannel channel{[this](const Change& c, bool stale, bool last) {
                              handled.push_back({c.lParam, stale, last});
                              inHandler(c);
                          },
                          [this] { ++wakes; }};
};

TEST_F(ChannelFixture, ChangesSentBeforeTheWindowRunsAreOneBatchAndOneWake) {
    for (int i = 1; i <= 5; ++i) channel.send(pulse(i));
    EXPECT_EQ(wakes.load(), 1);
    channel.handlePending();
    EXPECT_EQ(handled, (std::vector<Handled>{{1, false, false},
                                             {2, false, false},
                                             {3, false, false},
                                             {4, false, false},
                                             {5, false, true}}));
    // The next change wakes the window again.
    channel.send(pulse(6));
    EXPECT_EQ(wakes.load(), 2);
}

TEST_F(ChannelFixture, ChangesSentDuringABatchJoinTheNextOneWithoutAWakeOfTheirOwn) {
    channel.send(pulse(1));
    inHandler = [this](const Change& c) {
        if (c.lParam == 1) {
            channel.send(pulse(2));
            channel.send(pulse(3));
        }
    };
    channel.handlePending();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(handled,
              (std::vector<Handled>{{1, false, true}, {2, false, false}, {3, false, true}}));
}

TEST_F(ChannelFixture, WaitingForTheSenderToEndHandlesItsChanges) {
    std::atomic<bool> senderDone{false};
    std::thread sender([&] {
        for (int i = 1; i <= 1000; ++i) channel.send(pulse(i));
        senderDone = true;
        channel.notify();
    });
    // No event loop runs here: only handleUntil lets the changes through.
    EXPECT_TRUE(channel.handleUntil([&] { return senderDone.load(); }, testing::kWaitBound));
    sender.join();
    channel.handleQueued();
    ASSERT_EQ(handled.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(handled[i].lParam, i + 1) << "change " << i;
}

TEST_F(ChannelFixture, HandleUntilTimesOutWhenNothingHappens) {
    EXPECT_FALSE(channel.handleUntil([] { return false; }, 20ms));
}

TEST_F(ChannelFixture, ClosedChannelDropsQueuedAndLaterChanges) {
    channel.send(pulse(1));
    channel.close();
    channel.send(pulse(2));
    channel.handlePending();
    EXPECT_TRUE(handled.empty());
}

TEST_F(ChannelFixture, CloseInsideABatchEndsItAtOnce) {
    for (int i = 1; i <= 3; ++i) channel.send(pulse(i));
    inHandler = [this](const Change&) { channel.close(); };
    channel.handlePending();
    EXPECT_EQ(handled, (std::vector<Handled>{{1, false, false}}));
}

// A reset between the watcher's count and the window: what was queued before it, and the rest
// of a batch in hand, is stale; what comes after is not.
TEST_F(ChannelFixture, ChangesQueuedBeforeAMarkAreStale) {
    channel.send(pulse(1));
    channel.send(pulse(2));
    channel.markStale();
    channel.send(pulse(1));
    channel.handlePending();
    EXPECT_EQ(handled,
              (std::vector<Handled>{{1, true, false}, {2, true, false}, {1, false, true}}));

    handled.clear();
    for (int i = 1; i <= 3; ++i) channel.send(pulse(i));
    inHandler = [this](const Change& c) {
        if (c.lParam == 1 && !handled.back().stale) channel.markStale();
    };
    channel.handlePending();
    EXPECT_EQ(handled,
              (std::vector<Handled>{{1, false, false}, {2, true, false}, {3, true, true}}));
}

// An interval that ended at a stamp: the changes up to it are handled, the ones after it wait
// for the next take, and the first fresh pulse among them says where the count stood.
TEST_F(ChannelFixture, ACutHandlesTheChangesUpToItsStampAndHoldsBackTheRest) {
    const auto at = [](uint16_t word, int32_t n, int64_t stamp) { return Change{word, n, stamp}; };
    channel.send(at(wpPulse, 1, 100));
    channel.send(at(wpPulseEnd, 0, 150));
    channel.send(at(wpPulse, 2, 999'999));  // after `now`: no stamp of this clock, taken
    channel.send(at(wpPulseEnd, 0, 210));
    channel.send(at(wpPulse, 3, 220));
    const std::optional<Change> held = channel.handleQueuedUpTo(200, 1000, wpPulse);
    EXPECT_EQ(handled, (std::vector<Handled>{{1, false, false}, {0, false, false},
                                             {2, false, true}}));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->lParam, 3);
    EXPECT_EQ(wakes.load(), 1) << "the held-back changes have their wake still on its way";

    channel.handlePending();
    EXPECT_EQ(handled.size(), 5u);
    EXPECT_EQ(channel.handleQueuedUpTo(200, 1000, wpPulse), std::nullopt) << "nothing waits";

    // Stale changes held back say nothing about the fresh count.
    channel.send(at(wpPulse, 7, 300));
    channel.markStale();
    channel.send(at(wpPulseEnd, 0, 310));
    EXPECT_EQ(channel.handleQueuedUpTo(200, 1000, wpPulse), std::nullopt);
    channel.send(at(wpPulse, 1, 320));
    EXPECT_EQ(channel.handleQueuedUpTo(200, 1000, wpPulse)->lParam, 1);
}

// A message box opened by a change runs a nested event loop: it takes no batch while one is in
// hand, and the changes queued meanwhile follow the batch in order, woken once.
TEST_F(ChannelFixture, NestedEventLoopLeavesTheQueueToTheBatchInHand) {
    channel.send(pulse(1));
    channel.send(pulse(2));
    inHandler = [this](const Change& c) {
        if (c.lParam != 1) return;
        channel.send(pulse(3));
        channel.handlePending();  // the box's event loop
        channel.handleQueued();   // a tick in it
    };
    channel.handlePending();
    EXPECT_EQ(handled,
              (std::vector<Handled>{{1, false, false}, {2, false, true}, {3, false, true}}));
}

// A stop from a box opened by a change waits for the watcher to end; it does not wait for the
// batch further up its own stack, so the wait ends, and that batch still finishes afterwards.
TEST_F(ChannelFixture, WaitFromInsideABatchEndsAndTheBatchFinishesAfterwards) {
    std::atomic<bool> watcherEnded{false};
    bool waitedInside = false;
    channel.send(pulse(1));
    channel.send(pulse(2));
    inHandler = [&](const Change& c) {
        if (c.lParam != 1) return;
        std::thread ending([&] {
            watcherEnded = true;
            channel.notify();
        });
        waitedInside =
            channel.handleUntil([&] { return watcherEnded.load(); }, testing::kWaitBound);
        ending.join();
        EXPECT_EQ(handled.size(), 1u) << "a change handled ahead of the batch in hand";
    };
    channel.handlePending();
    EXPECT_TRUE(waitedInside);
    EXPECT_EQ(handled, (std::vector<Handled>{{1, false, false}, {2, false, true}}));
}

}  // namespace
}  // namespace vadrel::acquisition
