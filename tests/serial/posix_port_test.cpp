// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX backend's own logic against a stand-in kernel: waits and their release, counting,
// the fallback for drivers that cannot wait or count, refusals, device failure and the lines.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "serial/posix_port.h"
#include "support/async_wait.h"
#include "support/fake_kernel.h"

namespace vadrel::serial {
namespace {

using testing::AsyncWait;
using testing::DriverProfile;
using testing::FakeKernel;

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class PosixPortTest : public ::testing::Test {
  protected:
    PortHandle open(const std::string& path = "/dev/ttyUSB0") {
        return openPosixPort(path, kernel.sys());
    }
    // A port watching CTS whose observer already sits in the kernel's wait, idle.
    PortHandle openWatching() {
        PortHandle port = open();
        EXPECT_TRUE(port);
        EXPECT_TRUE(SetCommMask(port, EV_CTS));
        EXPECT_TRUE(kernel.awaitIdleWait());
        return port;
    }
    // CTS changes, and the observer back in an idle wait after taking them.
    void changeAndSettle(int changes) {
        const int entries = kernel.waitEntries();
        kernel.changeCts(changes);
        ASSERT_TRUE(kernel.awaitIdleWait(entries));
    }
    static CommEvent waitNow(const PortHandle& port) {
        AsyncWait wait(port);
        EXPECT_TRUE(wait.done());
        const auto result = wait.get();
        EXPECT_TRUE(result.ok);
        return result.event;
    }

    FakeKernel kernel;
};

TEST_F(PosixPortTest, MaskChangeReleasesPendingWaitEvenWhenWakesAreLost) {
    for (int lostWakes : {0, 3}) {
        SCOPED_TRACE(lostWakes);
        kernel.loseWakes(lostWakes);
        PortHandle port = openWatching();
        AsyncWait wait(port);
        EXPECT_FALSE(wait.done(std::chrono::milliseconds(30)));

        EXPECT_TRUE(SetCommMask(port, 0));
        ASSERT_TRUE(wait.done());
        const auto result = wait.get();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.event.mask, 0u);
        EXPECT_EQ(kernel.blockedWaits(), 0) << "the observer stops with the mask";
        uint32_t mask = 1;
        EXPECT_TRUE(GetCommMask(port, mask));
        EXPECT_EQ(mask, 0u);
        CloseHandle(port);
    }
}

TEST_F(PosixPortTest, EveryCountedChangeIsAnEventOfItsOwn) {
    PortHandle port = openWatching();
    // Two changes in one wake, then one more; no wait is pending meanwhile.
    changeAndSettle(2);
    changeAndSettle(1);

    std::vector<CommEvent> events;
    for (int i = 0; i < 3; ++i) events.push_back(waitNow(port));
    for (const CommEvent& event : events) EXPECT_EQ(event.mask, EV_CTS);
    EXPECT_EQ(events[0].stamp, events[1].stamp) << "stamped at the same wake";
    EXPECT_LE(events[1].stamp, events[2].stamp);

    AsyncWait fourth(port);
    EXPECT_FALSE(fourth.done(std::chrono::milliseconds(30))) << "no change is invented";
    SetCommMask(port, 0);
    ASSERT_TRUE(fourth.done());
    EXPECT_EQ(fourth.get().event.mask, 0u);
}

TEST_F(PosixPortTest, MaskChangeDropsChangesNotYetTaken) {
    PortHandle port = openWatching();
    changeAndSettle(3);
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    AsyncWait wait(port);
    EXPECT_FALSE(wait.done(std::chrono::milliseconds(30)));
    kernel.changeCts(1);
    ASSERT_TRUE(wait.done());
    EXPECT_EQ(wait.get().event.mask, EV_CTS);
}

// A change between the observer's reading and its next wait's start is counted by the kernel but
// wakes no wait. It must still come within a bound, not with whatever change follows, and once.
TEST(PosixPortWake, ChangeJustBeforeAWaitIsDeliveredSoonAndOnceAndIdleCostsNothing) {
    struct Case {
        const char* name;
        const char* driver;
        bool beforeFirstWait;  // else after a wake that delivered a change (a pulse's start)
        int waitsWithAChangeBefore;
    };
    const Case cases[] = {
        {"a pulse's end, counter", "serial8250", false, 1},
        {"a pulse's end, adapter with latency", "ftdi_sio", false, 1},
        {"a pulse's end, level", "pl2303", false, 1},
        {"before the first wait, counter", "serial8250", true, 1},
        {"before the first wait, level", "ch341-uart", true, 1},
        {"again after the late one, counter", "serial8250", false, 3},
        {"again after the late one, level", "pl2303", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel(testing::kernelDriverProfile(c.driver));
        ::testing::internal::CaptureStderr();
        PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
        ASSERT_TRUE(port);
        if (c.beforeFirstWait) kernel.changeCtsBeforeNextWaits(c.waitsWithAChangeBefore);
        ASSERT_TRUE(SetCommMask(port, EV_CTS));
        if (!c.beforeFirstWait) {
            ASSERT_TRUE(kernel.awaitIdleWait());
            kernel.changeCtsBeforeNextWaits(c.waitsWithAChangeBefore);
            kernel.changeCts(1);
        }
        const int changes = c.waitsWithAChangeBefore + (c.beforeFirstWait ? 0 : 1);
        std::vector<CommEvent> events;
        for (int i = 0; i < changes; ++i) {
            AsyncWait wait(port);
            // Generous against a busy machine; without a bound it would never come.
            ASSERT_TRUE(wait.done(std::chrono::seconds(1))) << "change " << i << " not delivered";
            const auto result = wait.get();
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.event.mask, EV_CTS);
            if (!events.empty()) {
                EXPECT_LE(events.back().stamp, result.event.stamp);
            }
            events.push_back(result.event);
        }

        // Back to a wait that only a change ends: no change doubled, no call while idle.
        ASSERT_TRUE(kernel.awaitIdleWait());
        const int calls = kernel.ioctls();
        AsyncWait extra(port);
        EXPECT_FALSE(extra.done(std::chrono::milliseconds(100))) << "a change was doubled";
        EXPECT_EQ(kernel.ioctls(), calls) << "the idle port keeps calling the kernel";
        ASSERT_TRUE(SetCommMask(port, 0));
        ASSERT_TRUE(extra.done());
        EXPECT_EQ(extra.get().event.mask, 0u);
        CloseHandle(port);
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(PosixPortTest, DriverThatCannotWaitOrCountFallsBackAndSaysSoOnce) {
    struct Case {
        const char* name;
        int waitError;
        int countError;
        const char* said;
        const char* instead;
        CtsSource source;
    };
    const Case cases[] = {
        {"no wait", EINVAL, 0,
         "TIOCMIWAIT ioctl failed on /dev/ttyUSB0: Invalid argument; the driver cannot wait",
         "its counter is read every millisecond", CtsSource::sampleCount},
        {"no wait, internal code", 515, 0, "TIOCMIWAIT ioctl failed on /dev/ttyUSB0",
         "its counter is read every millisecond", CtsSource::sampleCount},
        {"no count", 0, ENOTTY,
         "TIOCGICOUNT ioctl failed on /dev/ttyUSB0: Inappropriate ioctl for device; the driver "
         "cannot count",
         "the CTS level is read after each wake", CtsSource::waitAndLevel},
        {"neither", EINVAL, ENOTTY, "TIOCGICOUNT ioctl failed on /dev/ttyUSB0",
         "CTS is sampled every millisecond", CtsSource::sampleLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel(DriverProfile{
            .driver = "serial8250", .waitError = c.waitError, .countError = c.countError});
        ::testing::internal::CaptureStderr();
        PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
        ASSERT_TRUE(port);
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(SetCommMask(port, EV_CTS));
            // One change at a time: sampling sees levels, each change has to last a sample.
            for (int change = 0; change < 2; ++change) {
                AsyncWait wait(port);
                // A driver that wakes sees only the changes after its wait began.
                if (c.source == CtsSource::waitAndLevel) {
                    ASSERT_TRUE(kernel.awaitIdleWait());
                }
                kernel.changeCts(1);
                ASSERT_TRUE(wait.done());
                const auto result = wait.get();
                EXPECT_TRUE(result.ok);
                EXPECT_EQ(result.event.mask, EV_CTS);
            }
            ASSERT_TRUE(SetCommMask(port, 0));
        }
        CloseHandle(port);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(said, c.said), 1) << said;
        EXPECT_EQ(occurrences(said, c.instead), 1) << said;
        EXPECT_EQ(CtsMethodOf(port)->source, c.source);
    }
}

TEST_F(PosixPortTest, NonTerminalIsRefusedAndClosed) {
    kernel.terminal = false;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("tcgetattr failed on /dev/ttyUSB0: Inappropriate ioctl for device"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("/dev/ttyUSB0 is not a terminal"), std::string::npos) << said;
    EXPECT_EQ(kernel.closes(), 1);
}

TEST_F(PosixPortTest, KernelConsoleIsRefusedBeforeItIsOpened) {
    struct Case {
        const char* name;
        const char* path;
        FakeKernel::Node node;
        bool consolesReadable = true;
        const char* selfStat = "4711 (vadrel) S 1 4711 4711 0 -1 4194560";  // no terminal
    };
    const Case cases[] = {
        {"by name", "/dev/ttyS0", {makedev(4, 64), S_IFCHR, ""}},
        {"through a link", "/dev/serial0", {makedev(9, 9), S_IFCHR, "/dev/ttyS0"}},
        {"another node of the same device", "/tmp/port", {makedev(4, 64), S_IFCHR, ""}},
        {"the console alias", "/dev/console", {makedev(5, 1), S_IFCHR, ""}},
        // tty_nr 1088 is 4:64, ttyS0.
        {"the controlling terminal's alias",
         "/dev/tty",
         {makedev(5, 0), S_IFCHR, ""},
         true,
         "4711 (vadrel term) S 1 4711 4711 1088 4711 4194560 0 0"},
        {"consoles unknown", "/dev/ttyUSB0", {makedev(188, 0), S_IFCHR, ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel;
        kernel.nodes[c.path] = c.node;
        kernel.consolesReadable = c.consolesReadable;
        kernel.files["/proc/self/stat"] = c.selfStat;
        kernel.files["/sys/class/tty/console/active"] = "tty0 ttyS0\n";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(openPosixPort(c.path, kernel.sys()));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(kernel.opened().empty());
        EXPECT_NE(said.find("console"), std::string::npos) << said;
        EXPECT_NE(openFailureReason().find("Konsole"), std::string::npos) << openFailureReason();
    }
    {
        // /dev/tty on a pseudo-terminal (136:3) is the user's own terminal, no console.
        FakeKernel kernel;
        kernel.nodes["/dev/tty"] = {makedev(5, 0), S_IFCHR, ""};
        kernel.files["/proc/self/stat"] = "4711 (vadrel) S 1 4711 4711 34819 4711 0";
        EXPECT_TRUE(openPosixPort("/dev/tty", kernel.sys()));
    }
    // The same check lets an ordinary adapter through, for exclusive use.
    PortHandle port = open();
    ASSERT_TRUE(port);
    EXPECT_EQ(kernel.opened(), std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_TRUE(kernel.exclusive());
}

TEST(OpenPosixPort, TheFailuresReasonIsKeptForTheUser) {
    struct Case {
        const char* name;
        const char* path;
        int openError;
        bool terminal;
        const char* reason;
    };
    const Case cases[] = {
        {"no such device", "/dev/ttyUSB7", 0, true,
         "Das Gerät /dev/ttyUSB7 gibt es nicht (No such file or directory)."},
        {"permission denied", "/dev/ttyUSB0", EACCES, true, "Gruppe dialout"},
        {"in use", "/dev/ttyUSB0", EBUSY, true, "/dev/ttyUSB0 ist schon in Gebrauch"},
        {"not a terminal", "/dev/ttyUSB0", 0, false, "/dev/ttyUSB0 ist kein Terminal"},
        {"anything else", "/dev/ttyUSB0", EIO, true,
         "/dev/ttyUSB0 lässt sich nicht öffnen (Input/output error)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel;
        kernel.nodes["/dev/ttyUSB0"].openError = c.openError;
        kernel.terminal = c.terminal;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(openPosixPort(c.path, kernel.sys()));
        ::testing::internal::GetCapturedStderr();
        EXPECT_NE(openFailureReason().find(c.reason), std::string::npos) << openFailureReason();
    }
}

TEST_F(PosixPortTest, EachDistinctFailureOfAGonePortIsSaidOnce) {
    PortHandle port = open();
    ASSERT_TRUE(port);
    ::testing::internal::CaptureStderr();
    uint32_t status = 0;
    kernel.failModemReads(EIO);
    for (int refresh = 0; refresh < 5; ++refresh) EXPECT_FALSE(GetCommModemStatus(port, status));
    kernel.failModemReads(ENXIO);
    for (int refresh = 0; refresh < 5; ++refresh) EXPECT_FALSE(GetCommModemStatus(port, status));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(said, "TIOCMGET ioctl failed on /dev/ttyUSB0: Input/output error"), 1)
        << said;
    EXPECT_EQ(occurrences(said, "TIOCMGET ioctl failed on /dev/ttyUSB0: No such device"), 1)
        << said;
}

TEST_F(PosixPortTest, DeviceGoneEndsWaitsAfterQueuedChanges) {
    PortHandle port = openWatching();
    AsyncWait pending(port);
    ::testing::internal::CaptureStderr();
    changeAndSettle(2);
    kernel.fail(EIO);
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(pending.get().event.mask, EV_CTS);
    EXPECT_EQ(waitNow(port).mask, EV_CTS);
    for (int i = 0; i < 2; ++i) {
        AsyncWait failed(port);
        ASSERT_TRUE(failed.done());
        EXPECT_FALSE(failed.get().ok);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("TIOCMIWAIT ioctl failed on /dev/ttyUSB0: Input/output error"),
              std::string::npos)
        << said;
    EXPECT_FALSE(SetCommMask(port, EV_CTS));
}

TEST_F(PosixPortTest, CloseReleasesPendingWaitAndEndsThePort) {
    PortHandle port = openWatching();
    AsyncWait pending(port);
    CloseHandle(port);
    ASSERT_TRUE(pending.done());
    EXPECT_FALSE(pending.get().ok);
    EXPECT_EQ(kernel.closes(), 1);
    EXPECT_FALSE(kernel.exclusive()) << "exclusive use outlived the close";
    EXPECT_EQ(kernel.blockedWaits(), 0);
    uint32_t status = 0;
    EXPECT_FALSE(GetCommModemStatus(port, status));
    EXPECT_FALSE(SetCommMask(port, EV_CTS));
    AsyncWait later(port);
    ASSERT_TRUE(later.done());
    EXPECT_FALSE(later.get().ok);
    CloseHandle(port);
    EXPECT_EQ(kernel.closes(), 1);
}

TEST_F(PosixPortTest, ModemLinesBecomeStatusBits) {
    struct Case {
        int lines;
        bool ctsHigh;
        uint32_t status;
    };
    const Case cases[] = {
        {0, false, 0},
        {0, true, MS_CTS_ON},
        {TIOCM_DSR, false, MS_DSR_ON},
        {TIOCM_RNG, false, MS_RING_ON},
        {TIOCM_CAR, false, MS_RLSD_ON},
        {TIOCM_DSR | TIOCM_RNG | TIOCM_CAR, true, MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
    };
    PortHandle port = open();
    ASSERT_TRUE(port);
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::SETRTS));  // outputs never show as inputs
    bool ctsHigh = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        kernel.setInputLines(c.lines);
        if (ctsHigh != c.ctsHigh) kernel.changeCts(1);
        ctsHigh = c.ctsHigh;
        uint32_t status = 0xFFFF;
        EXPECT_TRUE(GetCommModemStatus(port, status));
        EXPECT_EQ(status, c.status);
    }
    kernel.failModemReads(EIO);
    ::testing::internal::CaptureStderr();
    uint32_t status = 0;
    EXPECT_FALSE(GetCommModemStatus(port, status));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "TIOCMGET ioctl failed on /dev/ttyUSB0: Input/output error"),
              std::string::npos);
}

TEST_F(PosixPortTest, LineCommandsAndBreakReachTheLines) {
    PortHandle port = open();
    ASSERT_TRUE(port);
    const struct {
        LineCommand command;
        int lines;
    } steps[] = {
        {LineCommand::SETRTS, TIOCM_RTS},
        {LineCommand::SETDTR, TIOCM_RTS | TIOCM_DTR},
        {LineCommand::CLRRTS, TIOCM_DTR},
        {LineCommand::CLRDTR, 0},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(EscapeCommFunction(port, step.command));
        EXPECT_EQ(kernel.outputLines(), step.lines);
    }
    EXPECT_FALSE(EscapeCommFunction(port, static_cast<LineCommand>(99)));
    EXPECT_TRUE(SetCommBreak(port));
    EXPECT_TRUE(kernel.breakOn());
    EXPECT_TRUE(ClearCommBreak(port));
    EXPECT_FALSE(kernel.breakOn());
}

TEST_F(PosixPortTest, SettingsRecordComesFromTheTerminal) {
    PortHandle port = open();
    ASSERT_TRUE(port);
    kernel.attributes.c_cc[VSTART] = 0x11;
    kernel.attributes.c_cc[VSTOP] = 0x13;
    EXPECT_TRUE(SetupComm(port, 128, 128));
    EXPECT_TRUE(SetCommTimeouts(port, CommTimeouts{0xFFFFFFFF, 0, 0, 10, 50}));
    Dcb dcb;
    ASSERT_TRUE(GetCommState(port, dcb));
    EXPECT_EQ(dcb.baudRate, 9600u);
    EXPECT_EQ(dcb.byteSize, 8);
    EXPECT_EQ(dcb.xonChar, 0x11);
    EXPECT_EQ(dcb.xoffChar, 0x13);
}

// The real wake, on a pipe instead of a device: it must end a blocking call rather than let it
// restart.
TEST(RealPosixSys, WakeBreaksABlockingCallOfThatThread) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::atomic<bool> returned{false};
    int error = 0;
    std::thread reader([&] {
        char byte = 0;
        error = read(pipeFds[0], &byte, 1) < 0 ? errno : 0;
        returned.store(true);
    });
    const auto sys = realPosixSys();
    for (int i = 0; i < 10000 && !returned.load(); ++i) {
        sys->interruptThread(reader.native_handle());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!returned.load()) {
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    }
    reader.join();
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(error, EINTR);
}

// The real bound of a wait, on a pipe: it ends the blocking call, and once disarmed it no longer
// does.
TEST(RealPosixSys, SelfWakeBreaksABlockingCallUntilDisarmed) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const auto sys = realPosixSys();
    std::promise<int> firstRead;
    std::promise<int> secondRead;
    std::thread reader([&] {
        char byte = 0;
        sys->interruptSelfAfter(std::chrono::milliseconds(2));
        firstRead.set_value(read(pipeFds[0], &byte, 1) < 0 ? errno : 0);
        sys->interruptSelfAfter(std::chrono::nanoseconds(0));
        secondRead.set_value(read(pipeFds[0], &byte, 1) < 0 ? errno : 0);
    });
    auto first = firstRead.get_future();
    if (first.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the armed wake never came";
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    }
    EXPECT_EQ(first.get(), EINTR);
    // Long enough for many periods of a timer left running.
    auto second = secondRead.get_future();
    EXPECT_NE(second.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    ASSERT_EQ(write(pipeFds[1], "y", 1), 1);  // in case the first read took the first byte
    EXPECT_EQ(second.get(), 0) << "a disarmed wake still broke the call";
    reader.join();
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
}  // namespace vadrel::serial
