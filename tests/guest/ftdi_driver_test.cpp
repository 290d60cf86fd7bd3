// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX backend on the real ftdi_sio driver (usbserial), inside the emulated guest, run as
// root. The emulated FTDI adapter has a loopback plug on its modem lines: RTS drives CTS and DTR
// drives DSR, and each change reaches the driver in a status packet, at most one per latency
// period (how the emulated adapter models the chip). A second descriptor of the same port reads
// the driver's counters that the results are held against.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guest/line_toggler.h"
#include "serial/comm.h"
#include "serial/cts_method.h"
#include "serial/lag_histogram.h"
#include "serial/posix_port.h"

namespace vadrel::serial {
namespace {

using guest::Pacer;
using guest::Watchdog;

constexpr const char* kPort = "/dev/ttyUSB0";
const std::string kLatencyTimer = latencyTimerPath("ttyUSB0");
// Longer than the latency timer at its default (16 ms) and the USB round trip under emulation:
// a status packet still on its way has arrived after this.
constexpr auto kStatusSettle = std::chrono::milliseconds(100);

// The latency the driver shows in sysfs, -1 when it cannot be read.
int latencyTimer() {
    std::ifstream file(kLatencyTimer);
    int value = -1;
    file >> value;
    return file ? value : -1;
}

bool setLatencyTimer(int ms) {
    std::ofstream file(kLatencyTimer);
    file << ms << '\n';
    file.flush();
    return static_cast<bool>(file);
}

// The second descriptor: the driver's counters and its serial flags.
class Driver {
  public:
    Driver() : fd_(::open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Driver() {
        if (fd_ >= 0) ::close(fd_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint32_t ctsCount() const {
        serial_icounter_struct counts{};
        EXPECT_EQ(::ioctl(fd_, TIOCGICOUNT, &counts), 0) << std::strerror(errno);
        return static_cast<uint32_t>(counts.cts);
    }
    bool lowLatency() const {
        serial_struct info{};
        EXPECT_EQ(::ioctl(fd_, TIOCGSERIAL, &info), 0) << std::strerror(errno);
        return (info.flags & ASYNC_LOW_LATENCY) != 0;
    }
    bool setLowLatency(bool on) {
        serial_struct info{};
        if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return false;
        info.flags = on ? info.flags | ASYNC_LOW_LATENCY : info.flags & ~ASYNC_LOW_LATENCY;
        return ::ioctl(fd_, TIOCSSERIAL, &info) == 0;
    }

  private:
    int fd_;
};

class FtdiDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(driver.ok()) << kPort << ": " << std::strerror(errno);
        port = openPosixPort(kPort);
        ASSERT_TRUE(port) << "the port does not open";
    }
    void TearDown() override {
        if (port) CloseHandle(port);
    }
    // CTS low and settled: no status packet of an earlier change still to come.
    void lowerCts() {
        ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
        std::this_thread::sleep_for(kStatusSettle);
    }

    Driver driver;
    PortHandle port;
};

TEST_F(FtdiDriverTest, TheDriverTablePicksFtdiSioWithTheLatencyItHas) {
    const std::optional<CtsMethod> method = CtsMethodOf(port);
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(method->driver, "ftdi_sio");
    EXPECT_TRUE(method->known) << "driver \"" << method->driver << "\" not in the table";
    EXPECT_EQ(method->source, CtsSource::waitAndCount) << ctsSourceName(method->source);
    EXPECT_EQ(method->latencyMs, latencyTimer()) << "the latency shown is not the driver's";
}

TEST_F(FtdiDriverTest, ModemStatusShowsTheLoopedBackOutputs) {
    const struct {
        const char* name;
        LineCommand rts, dtr;
        uint32_t status;
    } cases[] = {
        {"none", LineCommand::CLRRTS, LineCommand::CLRDTR, MS_RLSD_ON},
        {"RTS", LineCommand::SETRTS, LineCommand::CLRDTR, MS_CTS_ON | MS_RLSD_ON},
        {"DTR", LineCommand::CLRRTS, LineCommand::SETDTR, MS_DSR_ON | MS_RLSD_ON},
        {"both", LineCommand::SETRTS, LineCommand::SETDTR, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(EscapeCommFunction(port, c.rts));
        ASSERT_TRUE(EscapeCommFunction(port, c.dtr));
        uint32_t status = 0xFFFF;
        ASSERT_TRUE(GetCommModemStatus(port, status));
        EXPECT_EQ(status, c.status);
    }
}

// Every CTS change the driver counted reaches the backend once, and at a rate whose changes lie
// further apart than the latency period the driver counts every change made.
TEST_F(FtdiDriverTest, EveryCountedCtsChangeIsDeliveredOnce) {
    struct Case {
        int changes;
        int rateHz;
        bool everyChangeSeen;  // changes at least two periods of a 1 ms latency apart
    };
    const int latencyMs = latencyTimer();
    for (const Case c : {Case{1000, 500, true}, Case{4000, 2000, false}}) {
        SCOPED_TRACE(c.rateHz);
        lowerCts();
        ASSERT_TRUE(SetCommMask(port, EV_CTS));
        const uint32_t driverBefore = driver.ctsCount();

        std::mutex mutex;
        std::vector<CommEvent> events;
        events.reserve(static_cast<std::size_t>(c.changes));
        bool released = false;
        std::thread consumer([&] {
            for (;;) {
                CommEvent event;
                const bool ok = WaitCommEvent(port, event);
                std::lock_guard lock(mutex);
                if (!ok || event.mask == 0) {
                    released = true;
                    return;
                }
                events.push_back(event);
            }
        });
        Pacer pacer(port, c.changes, c.rateHz, true);
        pacer.join();
        std::this_thread::sleep_for(kStatusSettle);
        const uint32_t driverCounted = driver.ctsCount() - driverBefore;
        std::size_t counted = 0;
        {
            Watchdog watchdog(port, std::chrono::seconds(30));
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    counted = events.size();
                    if (counted >= driverCounted || released) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Nothing beyond what the driver counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SetCommMask(port, 0);
            consumer.join();
            counted = events.size();
            EXPECT_FALSE(watchdog.fired()) << "changes the driver counted were not delivered";
        }
        ASSERT_TRUE(pacer.ok()) << "a line command failed";
        EXPECT_GT(driverCounted, 0u) << "the driver saw no CTS change";
        EXPECT_EQ(counted, driverCounted) << "the driver's CTS count";
        if (c.everyChangeSeen) {
            EXPECT_EQ(driverCounted, static_cast<uint32_t>(c.changes))
                << "changes lost with the latency timer at " << latencyMs << " ms";
        }

        // The lag, where each change made has its event.
        LagHistogram lags;
        if (counted == static_cast<std::size_t>(c.changes))
            for (std::size_t i = 0; i < events.size(); ++i)
                lags.record(events[i].stamp - pacer.writes()[i]);
        const LagStats stats = lags.stats();
        std::printf(
            "real_driver_ftdi changes=%d counted=%zu driver_counted=%u rate_hz=%.0f "
            "latency_ms=%d lag_p99_ms=%.3f max_lag_ms=%.3f\n",
            c.changes, counted, driverCounted, pacer.rateHz(), latencyMs,
            static_cast<double>(stats.p99Ns) / 1e6, static_cast<double>(stats.maxNs) / 1e6);
    }
}

TEST_F(FtdiDriverTest, WatcherCountsEveryPulse) {
    lowerCts();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    guest::expectWatcherCountsEveryPulse(port, 500, 500, true);
}

// Opens the port in a child process that is not root and reports the latency the driver shows
// while the child holds it open: -2 when it does not open.
int latencyWhileOpenAsOtherUser() {
    if (chmod(kPort, 0666) != 0) return -3;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -3;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        int shown = -2;
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            if (PortHandle other = openPosixPort(kPort)) {
                shown = latencyTimer();
                CloseHandle(other);
            }
        }
        const ssize_t written = ::write(pipeFds[1], &shown, sizeof shown);
        _exit(written == sizeof shown ? 0 : 1);
    }
    ::close(pipeFds[1]);
    int shown = -3;
    if (::read(pipeFds[0], &shown, sizeof shown) != sizeof shown) shown = -3;
    ::close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return shown;
}

// The backend asks the driver for its low latency at open (the driver then sets its latency
// timer to 1 ms) and gives back the driver's own setting at close.
TEST_F(FtdiDriverTest, LowLatencyWhileOpenAndTheOldSettingBackAfterClose) {
    CloseHandle(port);
    port.reset();
    struct Case {
        const char* name;
        int latencyMs;     // set through sysfs before the open
        bool lowLatency;   // already asked for before the open
        bool asOtherUser;  // the backend runs as a user without privileges
    };
    const Case cases[] = {
        {"default 16 ms", 16, false, false},
        {"the user's 4 ms", 4, false, false},
        {"low latency already on", 16, true, false},
        {"as another user", 16, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(driver.setLowLatency(c.lowLatency)) << std::strerror(errno);
        ASSERT_TRUE(setLatencyTimer(c.latencyMs)) << std::strerror(errno);
        const int before = latencyTimer();
        ASSERT_EQ(before, c.lowLatency ? 1 : c.latencyMs);

        if (c.asOtherUser) {
            EXPECT_EQ(latencyWhileOpenAsOtherUser(), 1) << "latency not set by the backend";
        } else {
            PortHandle opened = openPosixPort(kPort);
            ASSERT_TRUE(opened);
            EXPECT_EQ(latencyTimer(), 1) << "latency not set by the backend";
            EXPECT_TRUE(driver.lowLatency()) << "latency not set by the backend";
            CloseHandle(opened);
        }
        EXPECT_EQ(latencyTimer(), before) << "the latency was not given back at close";
        EXPECT_EQ(driver.lowLatency(), c.lowLatency) << "the flags were not given back at close";
    }
    ASSERT_TRUE(driver.setLowLatency(false));
    ASSERT_TRUE(setLatencyTimer(16));
}

}  // namespace
}  // namespace vadrel::serial

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
