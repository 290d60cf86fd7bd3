// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/edge_watcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "support/fake_port.h"

namespace vadrel::acquisition {
namespace {

class EdgeWatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<tMyCTRLThread> startWatcher() {
        return std::make_unique<tMyCTRLThread>(port, values, [this](const Change& change) {
            std::lock_guard lock(mutex);
            reports.push_back(change);
        });
    }
    std::vector<Change> takenReports() {
        std::lock_guard lock(mutex);
        return reports;
    }

    SharedValues values;
    std::shared_ptr<testing::FakePort> port = std::make_shared<testing::FakePort>();
    std::mutex mutex;
    std::vector<Change> reports;
};

TEST_F(EdgeWatcherTest, FourChangesGiveTwoPulsesWithTheirStamps) {
    auto watcher = startWatcher();
    port->push(serial::EV_CTS, 1000);
    port->push(serial::EV_CTS, 0x1'0000'2000);
    port->push(serial::EV_CTS, 3000);
    port->push(serial::EV_CTS, 4000);
    ASSERT_TRUE(port->awaitWaits(5)) << "the watcher never started wait 5";
    EXPECT_EQ(takenReports(), (std::vector<Change>{{wpPulse, 1, 1000},
                                                   {wpPulseEnd, 0x2000, 0x1'0000'2000},
                                                   {wpPulse, 2, 3000},
                                                   {wpPulseEnd, 4000, 4000}}));
    EXPECT_EQ(values.pulseCount.load(), 2);
    watcher->Terminate();
    port->setCommMask(0);
}

TEST_F(EdgeWatcherTest, CountWrapsAfterTheLargestValueInTheReportToo) {
    values.pulseCount.store(INT32_MAX);
    auto watcher = startWatcher();
    port->push(serial::EV_CTS, 10);
    ASSERT_TRUE(port->awaitWaits(2)) << "the watcher never started wait 2";
    EXPECT_EQ(takenReports(), (std::vector<Change>{{wpPulse, INT32_MIN, 10}}));
    EXPECT_EQ(values.pulseCount.load(), INT32_MIN);
    watcher->Terminate();
    port->setCommMask(0);
}

TEST_F(EdgeWatcherTest, WaitWithoutCtsCountsNothingAndKeepsParity) {
    auto watcher = startWatcher();
    port->push(serial::EV_CTS, 10);
    port->push(0, 0);  // released by a mask change
    port->push(serial::EV_CTS, 20);
    ASSERT_TRUE(port->awaitWaits(4)) << "the watcher never started wait 4";
    EXPECT_EQ(takenReports(), (std::vector<Change>{{wpPulse, 1, 10}, {wpPulseEnd, 20, 20}}));
    EXPECT_EQ(values.pulseCount.load(), 1);
    watcher->Terminate();
    port->setCommMask(0);
}

TEST_F(EdgeWatcherTest, TerminateEndsAfterTheReleasedWait) {
    auto watcher = startWatcher();
    ASSERT_TRUE(port->awaitWaits(1)) << "the watcher never started wait 1";
    watcher->Terminate();
    port->setCommMask(0);
    watcher.reset();  // joins
    EXPECT_TRUE(takenReports().empty());
}

TEST_F(EdgeWatcherTest, FailedWaitEndsTheThreadWithoutTerminateRequest) {
    auto watcher = startWatcher();
    port->push(serial::EV_CTS, 10);
    port->fail();
    ASSERT_TRUE(testing::eventually([&] { return watcher->finished(); }))
        << "the watcher did not end after its wait failed";
    EXPECT_EQ(values.pulseCount.load(), 1);
}

TEST_F(EdgeWatcherTest, FreshWatcherStartsWithAnOddEdge) {
    auto first = startWatcher();
    port->push(serial::EV_CTS, 10);  // odd: a pulse; the watcher stops mid-pulse
    ASSERT_TRUE(port->awaitWaits(2)) << "the watcher never started wait 2";
    first->Terminate();
    port->setCommMask(0);
    first.reset();
    auto second = startWatcher();
    port->push(serial::EV_CTS, 20);
    ASSERT_TRUE(port->awaitWaits(4)) << "the watcher never started wait 4";
    EXPECT_EQ(takenReports(), (std::vector<Change>{{wpPulse, 1, 10}, {wpPulse, 2, 20}}));
    second->Terminate();
    port->setCommMask(0);
}

}  // namespace
}  // namespace vadrel::acquisition
