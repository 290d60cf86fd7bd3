// SPDX-License-Identifier: GPL-3.0-or-later
// Faults a run must survive with nothing lost: the device going away, port switches, closing
// the window at speed, a message box open while pulses arrive, a reset during a burst and stops
// racing the watcher's report. Real simulated tubes and the POSIX backend on a stand-in kernel
// sit behind the port names; every step that could freeze runs under a hang guard.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/shutdown_signals.h"
#include "serial/posix_port.h"
#include "serial/simulated_tube.h"
#include "support/fake_kernel.h"
#include "support/hang_guard.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

using widgets::LogView;
using namespace std::chrono_literals;

// "At once" for a stop: no wait for a watcher that cannot end.
constexpr qint64 kAtOnceMs = 2500;

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A port that forwards to a simulated tube but fails its modem-status reads: always, or only
// the next one once armed.
class FailingModemStatus final : public serial::CommDevice {
  public:
    explicit FailingModemStatus(std::shared_ptr<serial::SimulatedTube> tube)
        : tube_(std::move(tube)) {}
    std::atomic<bool> failAlways{false};
    std::atomic<bool> failNext{false};

    void close() override { tube_->close(); }
    bool setupComm(uint32_t in, uint32_t out) override { return tube_->setupComm(in, out); }
    bool setCommTimeouts(const serial::CommTimeouts& t) override {
        return tube_->setCommTimeouts(t);
    }
    bool getCommState(serial::Dcb& dcb) override { return tube_->getCommState(dcb); }
    bool getCommMask(uint32_t& mask) override { return tube_->getCommMask(mask); }
    bool setCommMask(uint32_t mask) override { return tube_->setCommMask(mask); }
    bool waitCommEvent(serial::CommEvent& event) override { return tube_->waitCommEvent(event); }
    bool getCommModemStatus(uint32_t& status) override {
        if (failAlways.load() || failNext.exchange(false)) return false;
        return tube_->getCommModemStatus(status);
    }
    bool escapeCommFunction(serial::LineCommand c) override { return tube_->escapeCommFunction(c); }
    bool setCommBreak() override { return tube_->setCommBreak(); }
    bool clearCommBreak() override { return tube_->clearCommBreak(); }

  private:
    std::shared_ptr<serial::SimulatedTube> tube_;
};

// Message boxes that behave like modal ones: each runs a nested event loop for 200 ms, or until
// `closeWhen` holds if one is set (the user reads the box until then), at most `kHangLimit`.
class ModalMessages final : public Messages {
  public:
    ModalMessages() { setMessages(this); }
    ~ModalMessages() override { setMessages(nullptr); }
    void showMessage(const std::string& text) override { show(text); }
    void showError(const std::string& text) override { show(text); }

    std::function<void()> onOpen;
    std::function<bool()> closeWhen;
    std::vector<std::string> shown;
    int depth = 0;
    int deepest = 0;

  private:
    void show(const std::string& text) {
        shown.push_back(text);
        deepest = std::max(deepest, ++depth);
        if (onOpen) std::exchange(onOpen, nullptr)();
        QElapsedTimer open;
        open.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const bool read = open.elapsed() >= 200 && (!closeWhen || closeWhen());
            if (read || open.elapsed() > 1000 * kHangLimit.count()) loop.quit();
        });
        poll.start(5);
        loop.exec();
        --depth;
    }
};

// The log's lines taken apart: pulse lines "n seconds" and tick lines "k:count delta".
struct LogTally {
    std::vector<int> pulseNumbers;
    std::vector<int> tickNumbers;
    std::vector<int> tickDeltas;
    int lastTickCount = -1;
    std::vector<std::string> other;
};

LogTally tally(const LogView& memo) {
    LogTally t;
    for (std::size_t i = 0; i < memo.count(); ++i) {
        const std::string line(memo.line(i));
        const auto blank = line.find(' ');
        const auto colon = line.find(':');
        try {
            if (blank != std::string::npos && colon != std::string::npos && colon < blank) {
                t.tickNumbers.push_back(std::stoi(line.substr(0, colon)));
                t.lastTickCount = std::stoi(line.substr(colon + 1, blank - colon - 1));
                t.tickDeltas.push_back(std::stoi(line.substr(blank + 1)));
            } else if (blank != std::string::npos) {
                t.pulseNumbers.push_back(std::stoi(line.substr(0, blank)));
            } else {
                t.other.push_back(line);
            }
        } catch (const std::exception&) {
            t.other.push_back(line);
        }
    }
    return t;
}

std::vector<int> oneTo(int n) {
    std::vector<int> numbers(static_cast<std::size_t>(std::max(n, 0)));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

class FaultTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        serial::setPortResolver([this](std::string_view name) -> serial::PortHandle {
            ++opens[std::string(name)];
            const auto it = devices.find(std::string(name));
            return it == devices.end() ? nullptr : it->second();
        });
    }

    std::shared_ptr<serial::SimulatedTube> addTube(const std::string& name,
                                                   serial::SimOptions options) {
        auto tube = std::make_shared<serial::SimulatedTube>(options);
        devices[name] = [tube] { return tube; };
        return tube;
    }
    static serial::SimOptions regular(double perSecond) {
        serial::SimOptions options;
        options.regular = true;
        options.ratePerMinute = perSecond * 60;
        return options;
    }
    static serial::SimOptions manual() {
        serial::SimOptions options;
        options.manual = true;
        return options;
    }

    bool running() const { return form->bLogCtl->text() == "stopp"; }
    int count() const { return values().pulseCount.load(); }
    double barSum() const {
        double sum = 0;
        for (std::size_t i = 0; i < form->Chart1->count(); ++i) sum += form->Chart1->y(i);
        return sum;
    }
    // A click on "stopp"; returns how long it took.
    qint64 stop() {
        HangGuard guard("stop");
        QElapsedTimer took;
        took.start();
        form->bLogCtl->click();
        return took.elapsed();
    }
    // Lets the event loop run for a while without waiting for anything.
    void idle(int ms) {
        processUntil([] { return false; }, ms);
    }

    std::map<std::string, std::function<serial::PortHandle()>> devices;
    serial::testing::FakeKernel kernel;  // outlives the ports that TearDown lets go of
};

TEST_F(FaultTest, DeviceGoneDuringARunEndsTheWatcherKeepsTheCountsAndTheWindowUsable) {
    devices["COM/dev/ttyUSB0:"] = [this] {
        return serial::openPosixPort("/dev/ttyUSB0", kernel.sys());
    };
    start({"/PORT=/dev/ttyUSB0"});
    ASSERT_TRUE(connection().hComPort);
    const int threadsIdle = threadCount();
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    ASSERT_TRUE(kernel.awaitIdleWait());
    kernel.changeCts(6);  // three whole pulses
    ASSERT_TRUE(processUntil([&] { return count() == 3 && form->Memo1->count() == 3; }));

    kernel.fail(EIO);
    // The backend's observer and the watcher both end; nothing waits on the dead device.
    ASSERT_TRUE(processUntil([&] { return threadCount() <= threadsIdle; }))
        << threadCount() << " threads, " << threadsIdle << " before the run";
    EXPECT_TRUE(running());

    // The window goes on: a tick reports, the lamps say that the device does not answer.
    boxes.messages.clear();
    form->run().Timer1Timer();
    EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Fehler beim Modemstatus"}));
    form->cDTR->setChecked(true);
    EXPECT_LT(stop(), kAtOnceMs);
    EXPECT_FALSE(running());

    const LogTally log = tally(*form->Memo1);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(log.pulseNumbers, oneTo(3));
    EXPECT_EQ(log.tickDeltas, (std::vector<int>{3}));
    EXPECT_NEAR(barSum(), 0.03, 1e-12);

    // A new run on the dead port does not start; another port then works.
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_EQ(form->Memo1->line(form->Memo1->count() - 1), "oops, Error setting EventMask");
    auto tube = addTube("COMSIM:", manual());
    typeInCom("SIM");
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    tube->injectPulse();
    tube->injectPulse();
    ASSERT_TRUE(processUntil([&] { return count() == 2 && form->Memo1->count() == 2; }));
    EXPECT_LT(stop(), kAtOnceMs);
}

TEST_F(FaultTest, PortSwitchedDuringARunToAGoodPortAndToOneThatDoesNotOpen) {
    auto fast = addTube("COM1:", regular(2000));
    auto manualTube = addTube("COM2:", manual());
    auto fastAgain = addTube("COM3:", regular(2000));
    start();
    form->eIntervall->setText("600000");
    form->bLogCtl->click();
    ASSERT_TRUE(processUntil([&] { return count() >= 200; }));

    {
        HangGuard guard("switch from a port at 2000 pulses/s");
        typeInCom("2");
    }
    ASSERT_EQ(connection().hComPort, manualTube);
    EXPECT_TRUE(running());
    uint32_t mask = 0;
    ASSERT_TRUE(manualTube->getCommMask(mask));
    EXPECT_EQ(mask, serial::EV_CTS);
    EXPECT_FALSE(fast->getCommMask(mask)) << "the old port is closed";
    // Every pulse counted on the old port got its line before the switch returned.
    const int beforeSwitch = count();
    EXPECT_EQ(static_cast<int>(form->Memo1->count()), beforeSwitch);
    for (int i = 0; i < 5; ++i) manualTube->injectPulse();
    ASSERT_TRUE(processUntil([&] { return count() == beforeSwitch + 5; }));

    boxes.messages.clear();
    {
        HangGuard guard("switch to a port that does not open");
        typeInCom("8");
    }
    ASSERT_FALSE(boxes.messages.empty());
    EXPECT_EQ(boxes.messages.front(), "Kann Comport COM8: nicht öffnen");
    EXPECT_TRUE(running());
    EXPECT_FALSE(connection().hComPort);
    const int onDeadPort = count();
    manualTube->injectPulse();  // closed: goes nowhere
    idle(100);
    EXPECT_EQ(count(), onDeadPort);
    // The switch's readout said it; the tick's lamp refresh repeats it on standard error only.
    form->run().Timer1Timer();
    EXPECT_EQ(std::count(boxes.messages.begin(), boxes.messages.end(), "Fehler beim Modemstatus"),
              1);

    // Back on a good port: the watcher takes it up, and the new tube gets RTS as the box shows.
    typeInCom("3");
    ASSERT_EQ(connection().hComPort, fastAgain);
    ASSERT_TRUE(processUntil([&] { return count() >= onDeadPort + 200; }))
        << "counting did not go on after the switch";
    // Between two quiet moments, what the tube produced must all be counted.
    form->cRTS->setChecked(false);
    idle(50);
    const int quietCount = count();
    const uint64_t quietProduced = fastAgain->pulsesProduced();
    form->cRTS->setChecked(true);
    ASSERT_TRUE(processUntil([&] { return count() >= quietCount + 200; }));
    form->cRTS->setChecked(false);
    ASSERT_TRUE(processUntil([&] {
        return static_cast<uint64_t>(count() - quietCount) ==
               fastAgain->pulsesProduced() - quietProduced;
    })) << count() - quietCount
        << " counted of " << fastAgain->pulsesProduced() - quietProduced;
    EXPECT_LT(stop(), kAtOnceMs);

    const LogTally log = tally(*form->Memo1);
    EXPECT_EQ(log.pulseNumbers, oneTo(count()));
    EXPECT_NEAR(barSum(), 0.01 * count(), 1e-9 * count());
}

TEST_F(FaultTest, WindowClosedDuringARunAtTenThousandPulsesPerSecond) {
    auto tube = addTube("COM1:", regular(10000));
    start();
    form->bLogCtl->click();
    ASSERT_TRUE(processUntil([&] { return count() >= 2000; }));
    {
        HangGuard guard("close the window at 10000 pulses/s");
        form->close();
    }
    EXPECT_FALSE(running());
    // Every pulse counted got its line before the close returned, and no report comes after.
    const int counted = count();
    EXPECT_EQ(static_cast<int>(form->Memo1->count()), counted);
    const uint64_t queued = tube->edgesQueued();
    idle(200);
    EXPECT_EQ(count(), counted);
    EXPECT_EQ(static_cast<int>(form->Memo1->count()), counted);
    EXPECT_EQ(tube->edgesQueued(), queued) << "the port still watches CTS";
    EXPECT_LE(static_cast<uint64_t>(counted), tube->pulsesProduced());
    {
        HangGuard guard("destroy the closed window");
        form.reset();
    }
    idle(50);
}

class MessageBoxFaultTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        tube = std::make_shared<serial::SimulatedTube>(manual());
        port = std::make_shared<FailingModemStatus>(tube);
        devices["COM1:"] = [this] { return port; };
        start();
        form->eIntervall->setText("600000");  // ticks only when the test calls them
        form->bLogCtl->click();
        ASSERT_TRUE(running());
    }
    void TearDown() override {
        if (injector.joinable()) injector.join();
        FaultTest::TearDown();
    }
    // Pulses arriving from the device's side, `gap` apart.
    void injectLater(int pulses, std::chrono::milliseconds gap) {
        injector = std::thread([this, pulses, gap] {
            for (int i = 0; i < pulses; ++i) {
                std::this_thread::sleep_for(gap);
                tube->injectPulse();
            }
        });
    }

    std::shared_ptr<serial::SimulatedTube> tube;
    std::shared_ptr<FailingModemStatus> port;
    std::thread injector;
};

TEST_F(MessageBoxFaultTest, ReportsAreHandledWhileABoxIsOpen) {
    ModalMessages modal;
    constexpr int kPulses = 5;
    // The tick's lamp refresh opens the box; the pulses arrive while it is open and the box is
    // read until their reports have all been handled.
    modal.onOpen = [&] { injectLater(kPulses, 10ms); };
    modal.closeWhen = [&] {
        return count() == kPulses && static_cast<int>(form->Memo1->count()) == kPulses;
    };
    port->failNext = true;
    {
        HangGuard guard("a tick whose box stays open while pulses arrive");
        form->run().Timer1Timer();
    }
    EXPECT_EQ(modal.shown, (std::vector<std::string>{"Fehler beim Modemstatus"}));
    form->run().Timer1Timer();

    const LogTally log = tally(*form->Memo1);
    EXPECT_EQ(log.pulseNumbers, oneTo(kPulses));
    // The pulses came after the first tick had read the count: they belong to the second.
    EXPECT_EQ(log.tickDeltas, (std::vector<int>{0, kPulses}));
    EXPECT_EQ(log.lastTickCount, kPulses);
    EXPECT_NEAR(barSum(), 0.01 * kPulses, 1e-12);
    EXPECT_LT(stop(), kAtOnceMs);
}

// A tick whose lamp refresh opens a box does not hold up the next ticks: they are handled in
// the box's event loop, as every tick is while a box is open.
TEST_F(MessageBoxFaultTest, TicksGoOnWhileATicksBoxIsOpen) {
    ModalMessages modal;
    stop();
    form->eIntervall->setText("100");
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    std::size_t ticksWhileOpen = 0;
    QElapsedTimer open;
    modal.onOpen = [&] { open.start(); };
    modal.closeWhen = [&] {
        ticksWhileOpen = tally(*form->Memo1).tickDeltas.size();
        return ticksWhileOpen >= 5 || open.elapsed() > 4000;
    };
    // Pulses before the failing tick: the ticks inside its box must not count them again.
    for (int i = 0; i < 3; ++i) tube->injectPulse();
    ASSERT_TRUE(processUntil([&] { return count() == 3; }));
    port->failNext = true;
    {
        HangGuard guard("a tick's box while the timer runs");
        ASSERT_TRUE(processUntil([&] { return !modal.shown.empty() && modal.depth == 0; }));
    }
    EXPECT_GE(ticksWhileOpen, 5u) << "no ticks while the box was open";
    EXPECT_EQ(modal.shown, (std::vector<std::string>{"Fehler beim Modemstatus"}));
    EXPECT_LT(stop(), kAtOnceMs);
    const LogTally log = tally(*form->Memo1);
    int sum = 0;
    for (const int delta : log.tickDeltas) sum += delta;
    EXPECT_EQ(sum, 3) << "the ticks counted a pulse twice or lost one";
    EXPECT_EQ(log.lastTickCount, 3);
}

// Every report's lamp refresh fails: one box opens, and while it is open or for 2 s after its
// dismissal the same text goes to standard error instead of stacking boxes, so the user can
// reach "stopp". Nothing is lost meanwhile.
TEST_F(MessageBoxFaultTest, EveryReportsRefreshFailingOpensOneBoxAndLosesNothing) {
    ModalMessages modal;
    constexpr int kPulses = 4;
    port->failAlways = true;
    injectLater(kPulses, 30ms);  // faster than the box closes: the device queues them
    {
        HangGuard guard("a failing refresh per report");
        ASSERT_TRUE(processUntil([&] {
            return !modal.shown.empty() && count() == kPulses && modal.depth == 0 &&
                   static_cast<int>(form->Memo1->count()) == kPulses;
        }));
    }
    idle(300);
    EXPECT_EQ(modal.shown, (std::vector<std::string>{"Fehler beim Modemstatus"}))
        << "the same text stacked boxes";
    const LogTally log = tally(*form->Memo1);
    EXPECT_EQ(log.pulseNumbers, oneTo(kPulses));
    EXPECT_NEAR(barSum(), 0.01 * kPulses, 1e-12);
    EXPECT_LT(stop(), kAtOnceMs);
}

TEST_F(MessageBoxFaultTest, StopWhileAReportsBoxIsOpenLeavesTheNextRunReporting) {
    ModalMessages modal;
    port->failAlways = true;
    tube->injectPulse();
    // The watcher has counted the pulse and the window's wake-up for it is queued; the stop
    // handles the queued changes, whose box runs that wake-up in its nested loop.
    {
        HangGuard guard("wait for the watcher's report");
        while (count() != 1) std::this_thread::yield();
    }
    EXPECT_LT(stop(), kAtOnceMs);
    EXPECT_EQ(modal.shown.size(), 1u);
    EXPECT_EQ(form->Memo1->count(), 1u);

    port->failAlways = false;
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    tube->injectPulse();
    EXPECT_TRUE(processUntil([&] { return count() == 1 && form->Memo1->count() == 1; }))
        << "the new run's first report was never handled";
    EXPECT_LT(stop(), kAtOnceMs);
}

TEST_F(FaultTest, ResetDuringABurstCountsNothingTwiceAndLosesNothing) {
    addTube("COM1:", regular(5000));
    start();
    form->eIntervall->setText("50");
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(processUntil([&] { return count() >= 50; })) << "round " << round;
        if (round % 2 == 1) {  // the last reset too: only what follows it stays in the log
            // The worst moment: the watcher has counted a pulse whose report is not yet handled.
            ASSERT_TRUE(processUntil([&] {
                return count() > static_cast<int>(form->Memo1->count()) - values().tickNo;
            })) << "round "
                << round;
        }
        form->bReset->click();
    }
    ASSERT_TRUE(processUntil([&] { return count() >= 200 && values().tickNo >= 2; }));
    form->cRTS->setChecked(false);
    EXPECT_LT(stop(), kAtOnceMs);
    form->run().Timer1Timer();  // the interval still open

    const LogTally log = tally(*form->Memo1);
    EXPECT_EQ(log.other, std::vector<std::string>{});
    EXPECT_EQ(log.pulseNumbers, oneTo(count()));
    EXPECT_EQ(log.tickNumbers, oneTo(values().tickNo));
    EXPECT_EQ(std::accumulate(log.tickDeltas.begin(), log.tickDeltas.end(), 0), count());
    EXPECT_EQ(log.lastTickCount, count());
    EXPECT_NEAR(barSum(), 0.01 * count(), 1e-9 * count());
}

// Pulses that happened before a stop are all counted and shown, whether the watcher has taken
// them from the port yet or they still wait for the window.
TEST_F(FaultTest, StopWithChangesStillQueuedRepeatedAThousandTimes) {
    auto tube = addTube("COM1:", manual());
    start();
    form->eIntervall->setText("0");
    HangGuard guard("stop with changes still queued");
    for (int round = 0; round < 1000; ++round) {
        guard.round = round;
        form->bLogCtl->click();
        ASSERT_TRUE(running()) << "round " << round;
        for (int i = 0; i < 3; ++i) tube->injectPulse();
        // The watcher has counted a first pulse; the window thread handles no events here.
        while (count() < 1) std::this_thread::yield();
        form->bLogCtl->click();
        ASSERT_FALSE(running()) << "round " << round;
        ASSERT_EQ(count(), 3) << "round " << round;
        ASSERT_EQ(form->Memo1->count(), 3u) << "round " << round << ": a change was lost";
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(form->Memo1->line(i).substr(0, 2), std::to_string(i + 1) + " ")
                << "round " << round;
        ASSERT_NEAR(form->Chart1->y(0), 0.03, 1e-12) << "round " << round;
    }
}

// A pulse report's lamp refresh fails and opens a box; while it is open the window is closed,
// SIGTERM arrives, the run is stopped or the port switched, each reached from inside that
// report. Each must end in bounded time and leave the watcher ended or moved.
TEST_F(FaultTest, CloseStopOrSwitchFromInsideAReportsBoxEndsInBoundedTime) {
    enum class Action { close, sigterm, stop, portSwitch };
    const struct {
        const char* name;
        Action action;
    } cases[] = {{"close", Action::close},
                 {"SIGTERM", Action::sigterm},
                 {"stop", Action::stop},
                 {"port switch", Action::portSwitch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tube = std::make_shared<serial::SimulatedTube>(regular(20));
        auto failing = std::make_shared<FailingModemStatus>(tube);
        devices["COM1:"] = [failing] { return failing; };
        auto next = addTube("COM2:", regular(20));
        start();
        app::ShutdownSignals shutdownSignals([this] { form->close(); });
        form->eIntervall->setText("600000");
        form->bLogCtl->click();
        ASSERT_TRUE(running());

        ModalMessages modal;
        bool actionDone = false;
        modal.onOpen = [&] {
            // From here on the pulse report that opened the box stands further up the stack.
            switch (c.action) {
                case Action::close:
                    form->close();
                    actionDone = true;
                    break;
                case Action::sigterm:
                    std::raise(SIGTERM);  // taken by the box's nested loop
                    break;
                case Action::stop:
                    form->bLogCtl->click();
                    actionDone = true;
                    break;
                case Action::portSwitch:
                    typeInCom("2");
                    actionDone = true;
                    break;
            }
        };
        modal.closeWhen = [&] { return actionDone || !form->isVisible(); };
        failing->failAlways = true;
        form->show();
        {
            HangGuard guard(std::string(c.name) + " while a report's box is open", 60s);
            ASSERT_TRUE(processUntil([&] { return !modal.shown.empty() && modal.depth == 0; }))
                << "no box opened";
        }
        if (c.action == Action::portSwitch) {
            EXPECT_TRUE(running());
            ASSERT_EQ(connection().hComPort, next);
            const int onNewPort = count();
            EXPECT_TRUE(processUntil([&] { return count() >= onNewPort + 3; }))
                << "the watcher did not go on on the new port";
            EXPECT_LT(stop(), kAtOnceMs);
        } else {
            EXPECT_FALSE(running());
            const int afterStop = count();
            idle(300);
            EXPECT_EQ(count(), afterStop) << "the watcher still counts";
        }
        HangGuard guard(std::string(c.name) + ": the window's end", 60s);
        form.reset();
    }
}

}  // namespace
}  // namespace vadrel::testing
