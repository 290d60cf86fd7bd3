// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX backend on the real 8250/16550 driver, inside the emulated guest (run as its /init's
// child, as root). The UART runs in its internal loopback: RTS drives CTS, DTR drives DSR, OUT1
// drives RI and OUT2 drives DCD, so the backend's own line commands make the changes it watches.
// A second descriptor of the same port (root passes the exclusive lock) sets the loopback and
// reads the kernel's counters that the results are held against.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/edge_watcher.h"
#include "guest/line_toggler.h"
#include "platform/clock.h"
#include "serial/comm.h"
#include "serial/cts_method.h"
#include "serial/dcb_flags.h"
#include "serial/lag_histogram.h"
#include "serial/posix_port.h"
#include "support/async_wait.h"

namespace vadrel::serial {
namespace {

using testing::AsyncWait;

// glibc's headers lack these bits of the modem control lines.
constexpr int kTiocmOut1 = 0x2000;
constexpr int kTiocmOut2 = 0x4000;
constexpr int kTiocmLoop = 0x8000;

const char* portPath() {
    const char* path = std::getenv("VADREL_GUEST_PORT");
    return path ? path : "/dev/ttyS1";
}

// With VADREL_GUEST_UNKNOWN_DRIVER=1 the backend treats the port's driver as one its table does
// not know, so the same tests show that checking an unknown driver counts as exactly.
bool driverTakenAsUnknown() {
    const char* unknown = std::getenv("VADREL_GUEST_UNKNOWN_DRIVER");
    return unknown && std::string(unknown) == "1";
}

std::shared_ptr<const PosixSys> guestSys() {
    if (!driverTakenAsUnknown()) return realPosixSys();
    auto sys = std::make_shared<PosixSys>(*realPosixSys());
    sys->unknownDriver = true;
    return sys;
}

PortHandle openPort(const std::string& path) {
    return openPosixPort(path, guestSys());
}

// The second descriptor: loopback, the other outputs, the attributes and the counters.
class Lines {
  public:
    Lines() : fd_(::open(portPath(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Lines() {
        if (fd_ >= 0) ::close(fd_);
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool set(int bits) { return ::ioctl(fd_, TIOCMBIS, &bits) == 0; }
    bool clear(int bits) { return ::ioctl(fd_, TIOCMBIC, &bits) == 0; }
    int get() const {
        int bits = -1;
        return ::ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : -1;
    }
    serial_icounter_struct counters() const {
        serial_icounter_struct counts{};
        EXPECT_EQ(::ioctl(fd_, TIOCGICOUNT, &counts), 0) << std::strerror(errno);
        return counts;
    }
    bool setAttributes(const termios& attributes) {
        return ::tcsetattr(fd_, TCSANOW, &attributes) == 0;
    }
    // The attributes a port has after boot: 9600 8N1, no flow control, modem lines ignored.
    bool resetAttributes() {
        termios attributes{};
        if (::tcgetattr(fd_, &attributes) != 0) return false;
        cfmakeraw(&attributes);
        attributes.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
        attributes.c_iflag = 0;
        cfsetispeed(&attributes, B9600);
        cfsetospeed(&attributes, B9600);
        return setAttributes(attributes);
    }

  private:
    int fd_;
};

class RealDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lines.ok()) << portPath() << ": " << std::strerror(errno);
        ASSERT_TRUE(lines.resetAttributes()) << std::strerror(errno);
        ASSERT_TRUE(lines.set(kTiocmLoop | kTiocmOut2)) << std::strerror(errno);
        ASSERT_TRUE(lines.clear(TIOCM_RTS | TIOCM_DTR | kTiocmOut1));
        // Opening raises RTS and DTR again.
        port = openPort(portPath());
        ASSERT_TRUE(port) << "the port does not open";
    }
    void lowerOutputs() { ASSERT_TRUE(lines.clear(TIOCM_RTS | TIOCM_DTR | kTiocmOut1)); }
    // One pulse, taken: the first wait has enabled the driver's modem-status interrupt. Before
    // that the UART latches changes and the driver counts at most one of them.
    void armWait() {
        for (const auto command : {LineCommand::SETRTS, LineCommand::CLRRTS}) {
            ASSERT_TRUE(EscapeCommFunction(port, command));
            AsyncWait wait(port);
            ASSERT_TRUE(wait.done()) << "a CTS change was not delivered";
            ASSERT_EQ(wait.get().event.mask, EV_CTS);
        }
    }
    void TearDown() override {
        if (port) CloseHandle(port);
    }

    Lines lines;
    PortHandle port;
};

// Opens the port in a child process that is not root (root passes the exclusive lock); its exit
// status says whether it got the port.
bool opensAsOtherUser(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        PortHandle other = openPort(path);
        _exit(other ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot drop root";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RealDriverTest, OpenIsExclusiveAndRefusesConsoleAndNonTerminals) {
    ASSERT_EQ(chmod(portPath(), 0666), 0);
    EXPECT_FALSE(opensAsOtherUser(portPath())) << "a second user opened an exclusive port";
    // The lock lasts while any descriptor of the port is open, this test's own one too.
    CloseHandle(port);
    port.reset();
    lines.close();
    EXPECT_TRUE(opensAsOtherUser(portPath())) << "the port stays locked after closing";

    // /dev/ttyS0 is the guest's console.
    for (const char* refused : {"/dev/ttyS0", "/dev/console", "/dev/null", "/dev/ttyS9"}) {
        SCOPED_TRACE(refused);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(openPort(refused));
        EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty()) << "refused without a word";
    }
}

TEST_F(RealDriverTest, SettingsRecordComesFromTheDriversAttributes) {
    struct Case {
        const char* name;
        speed_t speed;
        tcflag_t cflag;
        tcflag_t iflag;
        uint32_t baudRate;
        uint8_t byteSize, parity, stopBits;
        uint32_t flags;
    };
    using namespace dcb;
    const uint32_t handshake = fBinary | dtrControl(DTR_CONTROL_ENABLE) | fTXContinueOnXoff |
                               rtsControl(RTS_CONTROL_HANDSHAKE);
    const Case cases[] = {
        {"9600 8N1", B9600, CS8, 0, 9600, 8, 0, 0, plainPortFlags},
        {"115200 7E1 checked", B115200, CS7 | PARENB, INPCK, 115200, 7, 2, 0,
         plainPortFlags | fParity},
        {"19200 7O2", B19200, CS7 | PARENB | PARODD | CSTOPB, 0, 19200, 7, 1, 2, plainPortFlags},
        {"1200 5N1.5", B1200, CS5 | CSTOPB, 0, 1200, 5, 0, 1, plainPortFlags},
        {"57600 8 mark", B57600, CS8 | PARENB | PARODD | CMSPAR, 0, 57600, 8, 3, 0, plainPortFlags},
        {"38400 8 space", B38400, CS8 | PARENB | CMSPAR, 0, 38400, 8, 4, 0, plainPortFlags},
        {"2400 CTS flow", B2400, CS8 | CRTSCTS, 0, 2400, 8, 0, 0, handshake | fOutxCtsFlow},
        {"4800 XON/XOFF", B4800, CS8, IXON | IXOFF, 4800, 8, 0, 0, plainPortFlags | fOutX | fInX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios attributes{};
        cfmakeraw(&attributes);
        attributes.c_cflag = c.cflag | CREAD | CLOCAL;
        attributes.c_iflag = c.iflag;
        attributes.c_cc[VSTART] = 0x11;
        attributes.c_cc[VSTOP] = 0x13;
        attributes.c_cc[VEOF] = 0x04;
        cfsetispeed(&attributes, c.speed);
        cfsetospeed(&attributes, c.speed);
        ASSERT_TRUE(lines.setAttributes(attributes)) << std::strerror(errno);

        Dcb record;
        ASSERT_TRUE(GetCommState(port, record));
        EXPECT_EQ(record.baudRate, c.baudRate);
        EXPECT_EQ(record.byteSize, c.byteSize);
        EXPECT_EQ(record.parity, c.parity);
        EXPECT_EQ(record.stopBits, c.stopBits);
        EXPECT_EQ(record.flags, c.flags);
        EXPECT_EQ(record.xonChar, 0x11);
        EXPECT_EQ(record.xoffChar, 0x13);
        EXPECT_EQ(record.eofChar, 0x04);
    }
}

TEST_F(RealDriverTest, LineCommandsDriveTheOutputsAndBreakIsAccepted) {
    EXPECT_EQ(lines.get() & (TIOCM_RTS | TIOCM_DTR), TIOCM_RTS | TIOCM_DTR)
        << "the record says an open port raises both";
    const struct {
        LineCommand command;
        int outputs;
    } steps[] = {
        {LineCommand::CLRRTS, TIOCM_DTR}, {LineCommand::CLRDTR, 0},
        {LineCommand::SETRTS, TIOCM_RTS}, {LineCommand::SETDTR, TIOCM_RTS | TIOCM_DTR},
        {LineCommand::CLRRTS, TIOCM_DTR}, {LineCommand::CLRDTR, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.command));
        ASSERT_TRUE(EscapeCommFunction(port, step.command));
        EXPECT_EQ(lines.get() & (TIOCM_RTS | TIOCM_DTR), step.outputs);
    }
    EXPECT_TRUE(SetCommBreak(port));
    EXPECT_TRUE(ClearCommBreak(port));
    EXPECT_EQ(lines.get() & (TIOCM_RTS | TIOCM_DTR), 0) << "break changed the lines";
}

TEST_F(RealDriverTest, ModemStatusShowsTheLoopedBackOutputs) {
    struct Case {
        const char* name;
        int set, clear;
        uint32_t status;
    };
    const Case cases[] = {
        {"OUT2 only", 0, 0, MS_RLSD_ON},
        {"RTS", TIOCM_RTS, 0, MS_CTS_ON | MS_RLSD_ON},
        {"DTR", TIOCM_DTR, TIOCM_RTS, MS_DSR_ON | MS_RLSD_ON},
        {"OUT1", kTiocmOut1, TIOCM_DTR, MS_RING_ON | MS_RLSD_ON},
        {"all", TIOCM_RTS | TIOCM_DTR, 0, MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
        {"none", 0, TIOCM_RTS | TIOCM_DTR | kTiocmOut1 | kTiocmOut2, 0},
    };
    lowerOutputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            ASSERT_TRUE(lines.set(c.set));
        }
        if (c.clear) {
            ASSERT_TRUE(lines.clear(c.clear));
        }
        uint32_t status = 0xFFFF;
        ASSERT_TRUE(GetCommModemStatus(port, status));
        EXPECT_EQ(status, c.status);
    }
    ASSERT_TRUE(lines.set(kTiocmOut2));  // the PC's interrupt gate
}

TEST_F(RealDriverTest, MaskChangeAndCloseReleaseAPendingWait) {
    // The open raised RTS: a change before the mask that no wait may deliver.
    ASSERT_TRUE(lines.get() & TIOCM_RTS);
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    {
        AsyncWait wait(port);
        EXPECT_FALSE(wait.done(std::chrono::milliseconds(200))) << "a wait ended with no change";
        ASSERT_TRUE(SetCommMask(port, 0));
        ASSERT_TRUE(wait.done()) << "the mask change did not release the wait";
        const auto result = wait.get();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.event.mask, 0u);
    }
    // Watching again after the release still sees a change.
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    {
        AsyncWait wait(port);
        EXPECT_FALSE(wait.done(std::chrono::milliseconds(100)));
        ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
        ASSERT_TRUE(wait.done()) << "a CTS change was not delivered";
        EXPECT_EQ(wait.get().event.mask, EV_CTS);
    }
    AsyncWait last(port);
    EXPECT_FALSE(last.done(std::chrono::milliseconds(100)));
    CloseHandle(port);
    ASSERT_TRUE(last.done()) << "closing did not release the wait";
    EXPECT_FALSE(last.get().ok);
}

using guest::Pacer;
using guest::Watchdog;

// The 8250 driver waits and counts exactly: the driver table must pick that here, from the
// guest's own sysfs. Taken as unknown, checking must find the same, with a wait pending (the
// driver counts only then), and deliver every change meanwhile.
TEST_F(RealDriverTest, The8250DriverIsCountedByWaitAndCounter) {
    const std::optional<CtsMethod> method = CtsMethodOf(port);
    ASSERT_TRUE(method.has_value());
    if (!driverTakenAsUnknown()) {
        EXPECT_EQ(method->source, CtsSource::waitAndCount) << ctsSourceName(method->source);
        EXPECT_TRUE(method->known) << "driver \"" << method->driver << "\" not in the table";
        EXPECT_FALSE(method->checking);
        EXPECT_EQ(ctsMethodText(*method), "Treiber zählt");
        return;
    }
    EXPECT_FALSE(method->known);
    EXPECT_TRUE(method->checking);
    EXPECT_EQ(ctsMethodText(*method), "wird geprüft");
    lowerOutputs();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    int changes = 0;
    for (; CtsMethodOf(port)->checking && changes < 100; ++changes) {
        ASSERT_TRUE(
            EscapeCommFunction(port, changes % 2 ? LineCommand::CLRRTS : LineCommand::SETRTS));
        AsyncWait wait(port);
        ASSERT_TRUE(wait.done()) << "change " << changes << " was not delivered while checking";
        ASSERT_EQ(wait.get().event.mask, EV_CTS);
    }
    EXPECT_FALSE(CtsMethodOf(port)->checking) << "still checking after " << changes;
    EXPECT_EQ(CtsMethodOf(port)->source, CtsSource::waitAndCount)
        << ctsSourceName(CtsMethodOf(port)->source);
    EXPECT_EQ(ctsMethodText(*CtsMethodOf(port)), "Treiber zählt");
    std::printf("real_driver_checked changes=%d source=%s\n", changes,
                ctsSourceName(CtsMethodOf(port)->source));
    if (changes % 2 != 0) {
        ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    }
}

TEST_F(RealDriverTest, EveryCtsChangeIsDeliveredOnce) {
    struct Case {
        int changes;
        int rateHz;
    };
    lowerOutputs();
    for (const Case c : {Case{2000, 1000}, Case{20000, 20000}}) {
        SCOPED_TRACE(c.rateHz);
        ASSERT_TRUE(SetCommMask(port, EV_CTS));
        armWait();
        const uint32_t countedBefore = static_cast<uint32_t>(lines.counters().cts);

        std::vector<CommEvent> events;
        events.reserve(static_cast<std::size_t>(c.changes));
        bool released = false;
        {
            Watchdog watchdog(port, std::chrono::seconds(30 + c.changes / 500));
            Pacer pacer(port, c.changes, c.rateHz);
            while (events.size() < static_cast<std::size_t>(c.changes)) {
                CommEvent event;
                ASSERT_TRUE(WaitCommEvent(port, event));
                if (event.mask == 0) {
                    released = true;
                    break;
                }
                events.push_back(event);
            }
            pacer.join();
            ASSERT_TRUE(pacer.ok()) << "a line command failed";
            // Nothing beyond the changes made.
            AsyncWait extra(port);
            EXPECT_FALSE(extra.done(std::chrono::milliseconds(200))) << "a change was invented";
            SetCommMask(port, 0);
            ASSERT_TRUE(extra.done());
            EXPECT_FALSE(watchdog.fired() && !released);

            const uint32_t counted = static_cast<uint32_t>(lines.counters().cts) - countedBefore;
            EXPECT_FALSE(released) << "changes lost: " << events.size() << " of " << c.changes;
            EXPECT_EQ(counted, static_cast<uint32_t>(c.changes)) << "the kernel's CTS count";
            EXPECT_EQ(events.size(), static_cast<std::size_t>(c.changes));

            LagHistogram lags;
            for (std::size_t i = 0; i < events.size(); ++i)
                lags.record(events[i].stamp - pacer.writes()[i]);
            const LagStats stats = lags.stats();
            std::printf(
                "real_driver changes=%d counted=%zu rate_hz=%.0f lag_p99_ms=%.3f "
                "max_lag_ms=%.3f\n",
                c.changes, events.size(), pacer.rateHz(), static_cast<double>(stats.p99Ns) / 1e6,
                static_cast<double>(stats.maxNs) / 1e6);
        }
        // Back to CTS low for the next rate.
        if (c.changes % 2 != 0) {
            ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
        }
    }
}

TEST_F(RealDriverTest, WatcherCountsEveryPulse) {
    lowerOutputs();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    armWait();
    guest::expectWatcherCountsEveryPulse(port, 500, 2000);
}

}  // namespace
}  // namespace vadrel::serial

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
