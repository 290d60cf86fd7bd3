// SPDX-License-Identifier: GPL-3.0-or-later
// The run's stop, port switch and shut-down against simulated tubes at 10,000 pulses a second,
// without a window but with the window's parts (the port connection, the modem lines and the
// run on one context): the test thread plays the window thread and handles a report only when
// the watcher has woken it. Each sequence must let the report in flight through, end the
// watcher, and lose nothing: every counted pulse has exactly one log line, numbered without a
// gap.
#include "acquisition/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/line_store.h"
#include "serial/modem_lines.h"
#include "serial/port_connection.h"
#include "serial/simulated_tube.h"
#include "support/fake_port.h"
#include "support/fake_series.h"
#include "support/hang_guard.h"
#include "support/recording_messages.h"

namespace vadrel::acquisition {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HangGuard;

constexpr double kTenThousandPerSecond = 600000;  // pulses a minute

// A tube that notes what the window thread tells it, in order: its line commands and masks.
class NotedTube final : public serial::CommDevice {
  public:
    explicit NotedTube(const serial::SimOptions& options) : tube_(options) {}
    serial::SimulatedTube& tube() { return tube_; }
    std::vector<std::string> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }

    void close() override { tube_.close(); }
    bool setupComm(uint32_t in, uint32_t out) override { return tube_.setupComm(in, out); }
    bool setCommTimeouts(const serial::CommTimeouts& t) override {
        return tube_.setCommTimeouts(t);
    }
    bool getCommState(serial::Dcb& dcb) override { return tube_.getCommState(dcb); }
    bool getCommMask(uint32_t& mask) override { return tube_.getCommMask(mask); }
    bool setCommMask(uint32_t mask) override {
        note("mask " + std::to_string(mask));
        return tube_.setCommMask(mask);
    }
    bool waitCommEvent(serial::CommEvent& event) override { return tube_.waitCommEvent(event); }
    bool getCommModemStatus(uint32_t& status) override { return tube_.getCommModemStatus(status); }
    bool escapeCommFunction(serial::LineCommand command) override {
        static const char* const kNames[] = {"SETRTS", "CLRRTS", "SETDTR", "CLRDTR"};
        note(kNames[static_cast<int>(command) - static_cast<int>(serial::LineCommand::SETRTS)]);
        return tube_.escapeCommFunction(command);
    }
    bool setCommBreak() override {
        note("break on");
        return tube_.setCommBreak();
    }
    bool clearCommBreak() override {
        note("break off");
        return tube_.clearCommBreak();
    }

  private:
    void note(std::string text) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(text));
    }
    serial::SimulatedTube tube_;
    mutable std::mutex mutex_;
    std::vector<std::string> notes_;
};

class RunSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context.values.perfFreq = queryPerformanceFrequency();
        // Every open gets a fresh tube at 10,000 pulses a second; the test keeps the latest.
        serial::setPortResolver([this](std::string_view name) -> serial::PortHandle {
            if (name == "COMnone:") return nullptr;
            if (name == "COMstuck:") return stuckPort;
            serial::SimOptions options;
            options.ratePerMinute = kTenThousandPerSecond;
            options.seed = ++opens;
            latestTube = std::make_shared<NotedTube>(options);
            return latestTube;
        });
        connectionToPort.LoginCom(portText);
    }
    void TearDown() override {
        run.reset();
        serial::CloseHandle(context.connection.hComPort);
        serial::setPortResolver({});
    }

    // The boxes as the window's: a change of state runs the box's handler, which sends the line.
    static void setBox(bool& box, bool checked, const std::function<void()>& handler) {
        if (box == checked) return;
        box = checked;
        handler();
    }

    RunControl& makeRun(std::chrono::milliseconds watcherEndBound = std::chrono::seconds(10)) {
        run = std::make_unique<RunControl>(
            RunControls{
                .memo = memo,
                .series = series,
                .logChecked = [] { return true; },
                .intervalText = [this] { return intervalText; },
                .showChart = [] {},
                .setDtrBox = [this](bool on) { setBox(dtrBox, on, [this] { lines.cDTRClick(); }); },
                .setRtsBox = [this](bool on) { setBox(rtsBox, on, [this] { lines.cRTSClick(); }); },
                .setButtonCaption = [this](const std::string& c) { caption = c; },
                .startTimer = [](int32_t) {},
                .stopTimer = [] {},
                .showModemStatus = [] {},
                .wakeWindow =
                    [this] {
                        std::lock_guard lock(wakeMutex);
                        woken = true;
                        wake.notify_all();
                    },
                .portConnection = &connectionToPort,
                .modemLines = &lines,
                .watcherEndBound = watcherEndBound,
            },
            context);
        return *run;
    }

    // The window's event loop: handles reports as the watcher wakes it, until `done` holds.
    template <typename Done>
    bool handleReportsUntil(Done done, std::chrono::milliseconds bound = testing::kWaitBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::unique_lock lock(wakeMutex);
            if (!wake.wait_for(lock, 1ms, [this] { return woken; })) continue;
            woken = false;
            lock.unlock();
            run->handleReports();
        }
        return true;
    }

    int count() const { return context.values.pulseCount.load(); }

    // Every pulse counted since the reset has its line, in order, and nothing else is logged;
    // the bar of the interval has grown by 0.01 for each.
    void expectEveryPulseLogged(const std::string& where) {
        const int counted = count();
        ASSERT_EQ(memo.count(), static_cast<std::size_t>(counted)) << where;
        for (int i = 0; i < counted; ++i) {
            const std::string prefix = std::to_string(i + 1) + " ";
            ASSERT_EQ(memo.line(static_cast<std::size_t>(i)).substr(0, prefix.size()), prefix)
                << where << ", line " << i;
        }
        ASSERT_EQ(series.count(), 1u) << where;
        EXPECT_NEAR(series.ys[0], 0.01 * counted, 1e-9 * (counted + 1)) << where;
    }

    testing::RecordingMessages boxes;
    std::string portText = "SIM";
    std::string intervalText = "0";  // no ticks: the test calls them
    std::string caption = "run";
    int opens = 0;
    std::shared_ptr<NotedTube> latestTube;
    std::shared_ptr<testing::FakePort> stuckPort = std::make_shared<testing::FakePort>();
    RunContext context;
    LineStore memo;
    testing::FakeSeries series;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool woken = false;
    bool dtrBox = false, rtsBox = false, breakBox = false;
    serial::PortConnection connectionToPort{context.connection, memo, [] {}};
    serial::ModemLines lines{context.connection,
                             {.dtrChecked = [this] { return dtrBox; },
                              .rtsChecked = [this] { return rtsBox; },
                              .breakChecked = [this] { return breakBox; },
                              .showLamps = [](const std::array<bool, 4>&) {}}};
    std::unique_ptr<RunControl> run;
};

TEST_F(RunSequenceTest, HundredsOfStopsRacingTheReportsLoseNoPulse) {
    RunControl& control = makeRun();
    HangGuard guard("stops racing the reports at 10,000 pulses/s");
    for (int round = 0; round < 300; ++round) {
        guard.round = round;
        const std::string where = "round " + std::to_string(round);
        control.bLogCtlClick();
        ASSERT_TRUE(control.running()) << where;
        ASSERT_EQ(caption, "stopp") << where;
        // Some stops come at once, some after a few reports, some while changes are queued
        // that no event loop has taken yet.
        const int wanted = round % 3 == 0 ? 0 : round % 3 == 1 ? round % 20 : 1;
        if (round % 3 == 1) {
            ASSERT_TRUE(handleReportsUntil([&] { return count() >= wanted; }))
                << where << ": the reports stopped coming";
        } else {
            ASSERT_TRUE(eventually([&] { return count() >= wanted; })) << where;
        }
        control.bLogCtlClick();
        ASSERT_FALSE(control.running()) << where;
        ASSERT_EQ(caption, "run") << where;
        const int counted = count();
        expectEveryPulseLogged(where);
        // The watcher has ended: a wake still on its way finds nothing to count.
        run->handleReports();
        ASSERT_EQ(count(), counted) << where << ": counted after the stop";
    }
}

TEST_F(RunSequenceTest, PortSwitchesDuringARunCountOnWithoutAGap) {
    RunControl& control = makeRun();
    control.bLogCtlClick();
    ASSERT_TRUE(control.running());
    HangGuard guard("port switches at 10,000 pulses/s");
    // To another tube, back, and now and then to a port that does not open: counting pauses
    // there and goes on at the next good port.
    const char* const texts[] = {"SIMa", "SIM", "none", "SIMb"};
    for (int round = 0; round < 200; ++round) {
        guard.round = round;
        const std::string where = "round " + std::to_string(round);
        const int before = count();
        if (context.connection.hComPort) {
            ASSERT_TRUE(handleReportsUntil([&] { return count() >= before + round % 7; }))
                << where << ": the reports stopped coming";
        }
        const int countedBefore = count();
        control.switchPort(texts[round % 4]);
        ASSERT_TRUE(control.running()) << where;
        if (context.connection.hComPort) {
            // The new port opened with DTR and RTS raised: it gets the boxes' lines (DTR off,
            // RTS on: the run's start set them) before the run watches it.
            ASSERT_EQ(context.connection.hComPort, latestTube) << where;
            const std::vector<std::string> notes = latestTube->notes();
            const std::vector<std::string> first = {"CLRDTR", "SETRTS", "break off", "mask 8"};
            ASSERT_GE(notes.size(), first.size()) << where;
            ASSERT_EQ(std::vector(notes.begin(), notes.begin() + 4), first) << where;
            EXPECT_FALSE(latestTube->tube().dtrOn()) << where;
        }
        // Every change the old watcher counted is shown; the new one may already count on.
        const auto lines = static_cast<int>(memo.count());
        ASSERT_GE(lines, countedBefore) << where;
        ASSERT_GE(count(), lines) << where;
    }
    control.bLogCtlClick();
    expectEveryPulseLogged("after the last switch");
}

TEST_F(RunSequenceTest, ShutDownWhileReportsAreInFlightEndsTheRunAtOnce) {
    HangGuard guard("shut-down at 10,000 pulses/s");
    for (int round = 0; round < 200; ++round) {
        guard.round = round;
        const std::string where = "round " + std::to_string(round);
        RunControl& control = makeRun();
        control.bLogCtlClick();
        const int wanted = round % 10;
        ASSERT_TRUE(handleReportsUntil([&] { return count() >= wanted; })) << where;
        if (round % 2) {
            control.shutDown();
            const std::size_t lines = memo.count();
            run->handleReports();  // a wake still on its way
            ASSERT_EQ(memo.count(), lines) << where << ": a report after the shut-down";
            ASSERT_FALSE(control.running()) << where;
            expectEveryPulseLogged(where);
        }
        run.reset();  // the destructor shuts down too
    }
}

TEST_F(RunSequenceTest, AStartWithABadIntervalStaysIdleAndTheNextStartCounts) {
    RunControl& control = makeRun();
    intervalText = "abc";
    EXPECT_THROW(control.bLogCtlClick(), ConvertError);
    EXPECT_FALSE(control.running());
    EXPECT_EQ(caption, "run");
    intervalText = "0";
    HangGuard guard("start and shut-down after a failed start");
    control.bLogCtlClick();
    ASSERT_TRUE(control.running());
    ASSERT_TRUE(handleReportsUntil([&] { return count() >= 5; })) << "no reports after the start";
    intervalText = "abc";
    control.bLogCtlClick();  // a stop reads no interval
    EXPECT_FALSE(control.running());
    expectEveryPulseLogged("after the stop");
    EXPECT_THROW(control.bLogCtlClick(), ConvertError);
    run.reset();
}

// A backend whose wait ignores the mask change: the stop gives up within its bound with a
// message instead of freezing the window, a new start refuses while that watcher still waits,
// and the shut-down ends it by closing the port.
TEST_F(RunSequenceTest, AWaitThatIgnoresTheReleaseFailsTheStopWithinItsBound) {
    stuckPort->ignoreMaskRelease = true;
    RunControl& control = makeRun(300ms);
    control.switchPort("stuck");
    ASSERT_EQ(context.connection.hComPort, stuckPort);
    HangGuard guard("a stop on a wait that never lets go", 60s);
    control.bLogCtlClick();
    ASSERT_TRUE(control.running());
    ASSERT_TRUE(stuckPort->awaitWaits(1)) << "the watcher never waited";
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_THROW(control.bLogCtlClick(), WatcherStuckError);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, testing::kWaitBound);
    EXPECT_FALSE(control.running());
    EXPECT_EQ(caption, "run");
    EXPECT_THROW(control.bLogCtlClick(), WatcherStuckError);
    EXPECT_FALSE(control.running());
    EXPECT_EQ(stuckPort->waitsStarted(), 1) << "a second watcher was started beside the first";
    run.reset();
    EXPECT_TRUE(stuckPort->isClosed());
}

}  // namespace
}  // namespace vadrel::acquisition
