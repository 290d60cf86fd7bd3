// SPDX-License-Identifier: GPL-3.0-or-later
// The changes the watcher has counted reach the window in batches: a port stands in for the
// device and the test thread plays the window thread, so each batch is exactly what was queued
// when the window took it. What the window shows must not depend on how the changes were cut
// into batches, and a stop, a port switch or a close in the middle of a batch must show every
// counted change once, in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/run_control.h"
#include "platform/clock.h"
#include "platform/line_store.h"
#include "serial/modem_lines.h"
#include "serial/port_connection.h"
#include "support/fake_port.h"
#include "support/fake_series.h"
#include "support/hang_guard.h"
#include "support/recording_messages.h"

namespace vadrel::acquisition {
namespace {

using testing::FakePort;
using testing::HangGuard;

constexpr int64_t kMs = 1'000'000;  // stamps in ns

class ReportBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freshValues();
        setNowForTesting([] { return 46000.5; });
    }
    // The context's values as a new window has them.
    void freshValues() {
        SharedValues& v = context.values;
        v.pulseCount.store(0);
        v.lastTickCount = 0;
        v.elapsedMs = 0;
        v.tickNo = 0;
        v.stampOdd = 0;
        v.stampEven = 0;
        v.perfFreq = 1'000'000'000;
    }
    void TearDown() override {
        run.reset();
        setNowForTesting({});
    }

    // `interval`: the interval box; with "0" no timer runs and the test ticks when it likes.
    RunControl& makeRun(std::string interval = "0") {
        context.connection.hComPort = port;
        run = std::make_unique<RunControl>(
            RunControls{
                .memo = memo,
                .series = series,
                .logChecked = [] { return true; },
                .intervalText = [interval] { return interval; },
                .showChart = [] {},
                .setDtrBox = [](bool) {},
                .setRtsBox = [](bool) {},
                .setButtonCaption = [](const std::string&) {},
                .startTimer = [](int32_t) {},
                .stopTimer = [] {},
                .showModemStatus = [this] { ++lampRefreshes; },
                .wakeWindow = [] {},
                .decimalSeparator = ',',
                .portConnection = &connectionToPort,
                .modemLines = &lines_,
            },
            context);
        return *run;
    }

    // Queues changes at the port, each `kMs` after the one before, and waits until the watcher
    // has counted them all; the window has not seen them yet.
    void watch(const std::string& changes) {
        const int before = port->waitsStarted();
        for (const char c : changes) {
            nextStamp += kMs;
            port->push(c == 'C' ? serial::EV_CTS : 0, nextStamp);
        }
        ASSERT_TRUE(port->awaitWaits(before + static_cast<int>(changes.size())))
            << "the watcher did not take " << changes;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < memo.count(); ++i) out.emplace_back(memo.line(i));
        return out;
    }
    // "1 0,001" ... "n 0,001": pulses 1 ms after the previous one's end.
    static std::vector<std::string> pulsesOneMsApart(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back(std::to_string(i) + " 0,001");
        return out;
    }

    std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
    int64_t nextStamp = 0;
    int lampRefreshes = 0;
    LineStore memo;
    testing::FakeSeries series;
    testing::RecordingMessages boxes;
    RunContext context;
    serial::PortConnection connectionToPort{context.connection, memo, [] {}};
    serial::ModemLines lines_{context.connection,
                              {.dtrChecked = [] { return false; },
                               .rtsChecked = [] { return true; },
                               .breakChecked = [] { return false; },
                               .showLamps = [](const std::array<bool, 4>&) {}}};
    std::unique_ptr<RunControl> run;
};

// 'C' a CTS change, '0' a wait released by a mask change; one string per batch.
struct BatchCase {
    const char* name;
    std::vector<std::string> batches;
    int pulses;
    int64_t stampOdd;  // of the last pulse start, in ms
    int64_t stampEven;
};

TEST_F(ReportBatchTest, BatchesKeepTheOrderAndTheStampsOfTheirChanges) {
    const BatchCase cases[] = {
        {"one change", {"C"}, 1, 1, 0},
        {"a pulse", {"CC"}, 1, 1, 2},
        {"many pulses", {std::string(400, 'C')}, 200, 399, 400},
        {"a batch ending inside a pulse", {"CCC", "CC"}, 3, 5, 4},
        {"many batches of one change", {"C", "C", "C", "C"}, 2, 3, 4},
        {"a mask change in the middle of a batch", {"C0CC"}, 2, 4, 3},
        {"a mask change between batches", {"C", "0", "CC"}, 2, 4, 3},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshValues();
        nextStamp = 0;
        port = std::make_shared<FakePort>();
        RunControl& control = makeRun();
        control.bLogCtlClick();
        ASSERT_TRUE(port->awaitWaits(2)) << "the watcher never waited";
        lampRefreshes = 0;
        int handedOver = 0;  // a wait released without a change hands nothing over
        for (const std::string& batch : c.batches) {
            watch(batch);
            control.handleReports();
            if (batch.find('C') != std::string::npos) ++handedOver;
        }
        EXPECT_EQ(lines(), pulsesOneMsApart(c.pulses));
        EXPECT_NEAR(series.ys.at(0), 0.01 * c.pulses, 1e-9);
        EXPECT_EQ(context.values.pulseCount.load(), c.pulses);
        EXPECT_EQ(context.values.stampOdd, c.stampOdd * kMs);
        EXPECT_EQ(context.values.stampEven, c.stampEven * kMs);
        EXPECT_EQ(lampRefreshes, handedOver) << "one refresh per batch";
        control.bLogCtlClick();
        run.reset();
        memo.clear();
        series.clear();
    }
}

// The tick counts what the watcher has counted, and shows the pulses still queued before its
// line, so each grows the bar of the interval it was counted in.
TEST_F(ReportBatchTest, TickCountsTheWatchedPulsesAndShowsThemFirst) {
    RunControl& control = makeRun();
    control.bLogCtlClick();
    ASSERT_TRUE(port->awaitWaits(2));
    watch("CCCCC");  // two pulses and the start of a third, none shown yet
    control.Timer1Timer();
    std::vector<std::string> expected = pulsesOneMsApart(3);
    expected.push_back("1:3 3");
    EXPECT_EQ(lines(), expected);
    ASSERT_EQ(series.count(), 2u);
    EXPECT_NEAR(series.ys[0], 0.03, 1e-9);
    EXPECT_EQ(series.ys[1], 0);
    control.bLogCtlClick();
}

// A tick that comes late ends its interval where it was due: a pulse the watcher stamped after
// that is counted in the next interval, though the watcher counted it before the late tick.
TEST_F(ReportBatchTest, ALateTickEndsItsIntervalWhereItWasDue) {
    struct Ends : RunObserver {
        std::vector<int64_t> endedNsAgo;
        void tickReported(const TickReport& report) override {
            endedNsAgo.push_back(report.endedNsAgo);
        }
    } ends;
    RunControl& control = makeRun("2000");
    const Attachment attached = control.attach(ends);
    control.bLogCtlClick();
    const int64_t started = queryPerformanceCounter();
    ASSERT_TRUE(port->awaitWaits(2));
    // One pulse in the first interval, two after its end at 2 s.
    const int before = port->waitsStarted();
    for (const int64_t at : {100, 101, 2100, 2101, 2200, 2201})
        port->push(serial::EV_CTS, started + at * kMs);
    ASSERT_TRUE(port->awaitWaits(before + 6));
    while (queryPerformanceCounter() < started + 2300 * kMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    control.Timer1Timer();  // 300 ms late
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "1:1 1");
    control.handleReports();
    control.Timer1Timer();  // early: the second interval ends now
    const std::vector<std::string> shown = lines();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[4], "2:3 2");
    ASSERT_EQ(series.count(), 3u);
    EXPECT_NEAR(series.ys[0], 0.01, 1e-9) << "each pulse grows the bar of its own interval";
    EXPECT_NEAR(series.ys[1], 0.02, 1e-9);
    ASSERT_EQ(ends.endedNsAgo.size(), 2u);
    EXPECT_GE(ends.endedNsAgo[0], 300 * kMs) << "the interval ended before the late tick";
    EXPECT_EQ(ends.endedNsAgo[1], 0);
    control.bLogCtlClick();
}

// A reset between the watcher's count and the window: the queued pulses belong to the cleared
// measurement (no line, no bar), though their stamps still are the latest changes.
TEST_F(ReportBatchTest, ResetDropsThePulsesCountedBeforeIt) {
    RunControl& control = makeRun();
    control.bLogCtlClick();
    ASSERT_TRUE(port->awaitWaits(2));
    watch("CCCC");
    control.bResetClick();
    watch("CC");
    control.handleReports();
    EXPECT_EQ(lines(), pulsesOneMsApart(1));
    EXPECT_EQ(context.values.pulseCount.load(), 1);
    EXPECT_NEAR(series.ys.at(0), 0.01, 1e-9);
    control.bLogCtlClick();
}

// Changes still queued at the port or in the channel when the run ends, while the window has
// taken part of them: each is counted and shown exactly once, and the end comes in bounded time.
TEST_F(ReportBatchTest, StopSwitchAndCloseInTheMiddleOfABatchShowEveryChangeOnce) {
    enum class End { stop, portSwitch, close };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"stop", End::stop}, {"port switch", End::portSwitch}, {"close", End::close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HangGuard guard(std::string("the run's end in the middle of a batch: ") + c.name);
        freshValues();
        port = std::make_shared<FakePort>();
        memo.clear();
        RunControl& control = makeRun();
        control.bLogCtlClick();
        constexpr int kChanges = 2000;
        for (int i = 1; i <= kChanges; ++i) {
            port->push(serial::EV_CTS, i * kMs);
            if (i == kChanges / 4) {  // part of them counted and shown
                ASSERT_TRUE(port->awaitWaits(kChanges / 4 + 2));
                control.handleReports();
                ASSERT_EQ(memo.count(), static_cast<std::size_t>(kChanges / 8));
            }
        }
        // Most changes are still queued at the port or in the channel here.
        switch (c.end) {
            case End::stop:
                control.bLogCtlClick();
                break;
            case End::portSwitch:
                port = std::make_shared<FakePort>();
                serial::setPortResolver([next = port](std::string_view) { return next; });
                control.switchPort("next");
                serial::setPortResolver({});
                control.bLogCtlClick();
                break;
            case End::close:
                control.shutDown();
                break;
        }
        EXPECT_FALSE(control.running());
        const std::size_t shown = memo.count();
        control.handleReports();  // a wake still on its way
        EXPECT_EQ(memo.count(), shown) << "shown after the end";
        EXPECT_EQ(context.values.pulseCount.load(), kChanges / 2);
        EXPECT_EQ(lines(), pulsesOneMsApart(kChanges / 2));
        run.reset();
    }
}

}  // namespace
}  // namespace vadrel::acquisition
