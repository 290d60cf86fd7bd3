// The run's stop, port switch and shut-down against simulated tubes at 10,000 pulses a second,
// without a window: the test thread plays the window thread and handles a report only when the
// watcher has woken it. Each sequence must let the report in flight through, end the watcher,
// and lose nothing: every counted pulse has exactly one log line, numbered without a gap.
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
#include "serial/port_connection.h"
#include "serial/simulated_tube.h"
#include "support/fake_series.h"
#include "support/hang_guard.h"
#include "support/recording_messages.h"

namespace vadrel::acquisition {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HangGuard;

constexpr double kTenThousandPerSecond = 600000;  // pulses a minute

class RunSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSharedValues();
        shared().perfFreq = queryPerformanceFrequency();
        serial::connection() = {};
        // Every open gets a fresh tube at 10,000 pulses a second; the test keeps the latest.
        serial::setPortResolver([this](std::string_view name) -> serial::PortHandle {
            if (name == "COMnone:") return nullptr;
            serial::SimOptions options;
            options.ratePerMinute = kTenThousandPerSecond;
            options.seed = ++opens;
            latestTube = std::make_shared<serial::SimulatedTube>(options);
            return latestTube;
        });
        connectionToPort.LoginCom(portText);
    }
    void TearDown() override {
        run.reset();
        serial::CloseHandle(serial::connection().hComPort);
        serial::connection() = {};
        serial::setPortResolver({});
    }

    RunControl& makeRun() {
        run = std::make_unique<RunControl>(RunControls{
            .memo = memo,
            .series = series,
            .logChecked = [] { return true; },
            .intervalText = [this] { return intervalText; },
            .showChart = [] {},
            // The boxes' handlers send the line when the state changes, as in the window.
            .setDtrBox =
                [](bool on) {
                    serial::EscapeCommFunction(
                        serial::connection().hComPort,
                        on ? serial::LineCommand::SETDTR : serial::LineCommand::CLRDTR);
                },
            .setRtsBox =
                [](bool on) {
                    serial::EscapeCommFunction(
                        serial::connection().hComPort,
                        on ? serial::LineCommand::SETRTS : serial::LineCommand::CLRRTS);
                },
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
        });
        connectionToPort.beforeSwitch = [this] { run->beforePortSwitch(); };
        // The window gives a new port the lines its boxes show (RTS powers the tube).
        connectionToPort.afterSwitch = [this] {
            serial::EscapeCommFunction(serial::connection().hComPort, serial::LineCommand::SETRTS);
            run->afterPortSwitch();
        };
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

    int count() const { return shared().pulseCount.load(); }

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
    std::shared_ptr<serial::SimulatedTube> latestTube;
    LineStore memo;
    testing::FakeSeries series;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool woken = false;
    serial::PortConnection connectionToPort{[this] { return portText; }, memo, [] {}};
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
        if (serial::connection().hComPort) {
            ASSERT_TRUE(handleReportsUntil([&] { return count() >= before + round % 7; }))
                << where << ": the reports stopped coming";
        }
        const int countedBefore = count();
        portText = texts[round % 4];
        connectionToPort.eCOMKeyUp();
        ASSERT_TRUE(control.running()) << where;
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

}  // namespace
}  // namespace vadrel::acquisition
