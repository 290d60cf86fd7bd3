// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX backend on each serial driver as the kernel has it: which CTS source it chooses
// from the driver sysfs names, and what it counts there.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "serial/posix_port.h"
#include "support/async_wait.h"
#include "support/fake_kernel.h"

namespace vadrel::serial {
namespace {

using testing::AsyncWait;
using testing::DriverProfile;
using testing::FakeKernel;

bool waits(CtsSource source) {
    return source == CtsSource::waitAndCount || source == CtsSource::waitAndLevel;
}

// `changes` single CTS changes, each one only once the port can see it (a waiting driver sees
// only changes after its wait began; a sampled line has to hold its level for a sample), and
// each taken by a wait of its own. The events the waits returned.
std::vector<CommEvent> toggleOneByOne(FakeKernel& kernel, const PortHandle& port, int changes) {
    std::vector<CommEvent> events;
    for (int i = 0; i < changes; ++i) {
        AsyncWait wait(port);
        if (waits(CtsMethodOf(port)->source)) {
            EXPECT_TRUE(kernel.awaitIdleWait());
        }
        kernel.changeCts(1);
        if (!wait.done()) {
            ADD_FAILURE() << "change " << i << " was not delivered";
            SetCommMask(port, 0);
            return events;
        }
        events.push_back(wait.get().event);
    }
    return events;
}

TEST(DriverProfiles, EachDriverGetsItsSourceAndCountsWhatItCanDeliver) {
    struct Case {
        const char* driver;
        CtsSource source;
        const char* text;
    };
    const Case cases[] = {
        {"serial8250", CtsSource::waitAndCount, "Treiber zählt"},
        {"ftdi_sio", CtsSource::waitAndCount, "Latenz 1 ms"},  // lowered at open
        {"pl2303", CtsSource::waitAndLevel, "Treiber meldet"},
        {"ch341-uart", CtsSource::waitAndLevel, "Treiber meldet"},
        {"cp210x", CtsSource::sampleLevel, "Abtastung 1 kHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        FakeKernel kernel(testing::kernelDriverProfile(c.driver));
        ::testing::internal::CaptureStderr();
        PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
        ASSERT_TRUE(port);
        const CtsMethod method = *CtsMethodOf(port);
        EXPECT_EQ(method.source, c.source);
        EXPECT_EQ(method.driver, c.driver);
        EXPECT_TRUE(method.known);
        EXPECT_EQ(ctsMethodText(method), c.text);

        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(SetCommMask(port, EV_CTS));
            const std::vector<CommEvent> events = toggleOneByOne(kernel, port, 6);
            EXPECT_EQ(events.size(), 6u);
            for (const CommEvent& event : events) EXPECT_EQ(event.mask, EV_CTS);
            AsyncWait extra(port);
            EXPECT_FALSE(extra.done(std::chrono::milliseconds(20))) << "no change is invented";
            ASSERT_TRUE(SetCommMask(port, 0));
            ASSERT_TRUE(extra.done());
        }
        EXPECT_EQ(CtsMethodOf(port)->source, c.source) << "the table's choice holds";
        CloseHandle(port);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("failed"), std::string::npos)
            << "no probing of a known driver: " << said;
    }
}

TEST(DriverProfiles, DriverWithoutCtsIsRefusedClearlyAndCountsNothing) {
    FakeKernel kernel(testing::kernelDriverProfile("cdc_acm"));
    ::testing::internal::CaptureStderr();
    PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
    ASSERT_TRUE(port);
    EXPECT_EQ(CtsMethodOf(port)->source, CtsSource::none);
    EXPECT_EQ(ctsMethodText(*CtsMethodOf(port)), "kein CTS");
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(SetCommMask(port, EV_CTS)) << "a run can start; it just counts nothing";
        AsyncWait wait(port);
        kernel.changeCts(1);
        kernel.changeCts(1);
        EXPECT_FALSE(wait.done(std::chrono::milliseconds(30)));
        ASSERT_TRUE(SetCommMask(port, 0));
        ASSERT_TRUE(wait.done());
        EXPECT_EQ(wait.get().event.mask, 0u);
    }
    CloseHandle(port);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("/dev/ttyUSB0: driver cdc_acm reports no CTS changes; nothing can be "
                        "counted on this port"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("cdc_acm", said.find("cdc_acm") + 1), std::string::npos)
        << "said once a port: " << said;
}

// What the drivers that do not count exactly lose, as the table's explanation says.
TEST(DriverProfiles, ChangesCloserThanTheDriverCanTellApart) {
    struct Case {
        const char* driver;
        int burst;      // changes before the driver reports
        size_t events;  // what the port delivers for them
    };
    const Case cases[] = {
        {"serial8250", 2, 2},
        {"serial8250", 3, 3},
        {"ftdi_sio", 2, 0},  // within one latency period: the line ended where it began
        {"ftdi_sio", 3, 1},
        {"pl2303", 2, 2},  // a wake with the level back where it was: two changes
        {"pl2303", 3, 1},  // a wake with the level moved: taken as one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " burst " + std::to_string(c.burst));
        FakeKernel kernel(testing::kernelDriverProfile(c.driver));
        ::testing::internal::CaptureStderr();
        PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
        ASSERT_TRUE(port);
        ASSERT_TRUE(SetCommMask(port, EV_CTS));
        ASSERT_TRUE(kernel.awaitIdleWait());
        const int entries = kernel.waitEntries();
        kernel.changeCts(c.burst);
        // One more change, seen on its own, marks the end of what the burst gave.
        if (c.events > 0) {
            ASSERT_TRUE(kernel.awaitIdleWait(entries));
        }
        kernel.changeCts(1);
        size_t delivered = 0;
        for (;;) {
            AsyncWait wait(port);
            ASSERT_TRUE(wait.done());
            ++delivered;
            if (delivered > c.events) break;
        }
        AsyncWait extra(port);
        EXPECT_FALSE(extra.done(std::chrono::milliseconds(20)));
        SetCommMask(port, 0);
        ASSERT_TRUE(extra.done());
        EXPECT_EQ(delivered - 1, c.events);
        CloseHandle(port);
        ::testing::internal::GetCapturedStderr();
    }
}

// The adapter's latency is lowered to 1 ms while the port is open, where the driver lets the
// user; what is shown is what sysfs reads back, and the close puts the old flags back.
TEST(DriverProfiles, FtdiLatencyIsLoweredWhileOpenWhereAllowed) {
    struct Case {
        const char* name;
        int latencyMs;      // the adapter's own setting
        int serialError;    // TIOCSSERIAL fails with this
        const char* text;   // the panel while open
        const char* timer;  // latency_timer while open
        const char* said;   // in the log; empty: nothing about it
    };
    const Case cases[] = {
        {"allowed", 16, 0, "Latenz 1 ms", "1", ""},
        {"already at 1 ms", 1, 0, "Latenz 1 ms", "1", ""},
        {"not allowed", 16, EPERM, "Latenz 16 ms", "16",
         "TIOCSSERIAL ioctl failed on /dev/ttyUSB0: Operation not permitted; the latency stays "
         "as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverProfile profile = testing::kernelDriverProfile("ftdi_sio");
        profile.latencyMs = c.latencyMs;
        FakeKernel kernel(profile);
        kernel.serialError = c.serialError;
        const int flagsBefore = kernel.serialFlags();
        PortHandle port = openPosixPort("/dev/ttyUSB0", kernel.sys());
        ASSERT_TRUE(port);
        const CtsMethod method = *CtsMethodOf(port);
        EXPECT_EQ(ctsMethodText(method), c.text);
        EXPECT_EQ(kernel.latencyTimer(), c.timer);
        EXPECT_EQ(ctsMethodExplanation(method).find("auf 1 ms gesenkt") != std::string::npos,
                  c.latencyMs > 1 && c.serialError == 0)
            << ctsMethodExplanation(method);
        CloseHandle(port);
        EXPECT_EQ(kernel.serialFlags(), flagsBefore) << "the old flags are back after the close";
        EXPECT_EQ(kernel.latencyTimer(), std::to_string(c.latencyMs));
        bool saidIt = false;
        for (const std::string& line : kernel.said())
            if (*c.said && line.find(c.said) != std::string::npos) saidIt = true;
        EXPECT_EQ(saidIt, *c.said != 0);
    }
}

// Changes one at a time, each taken before the next, for as long as the port is still checking
// its driver (a wait pending where the driver has one, as pulses would find it). How many
// changes that took; each was delivered.
int changeWhileChecking(FakeKernel& kernel, const PortHandle& port) {
    int changes = 0;
    while (CtsMethodOf(port)->checking && changes < 2000) {
        AsyncWait wait(port);
        if (kernel.waitError == 0) {
            EXPECT_TRUE(kernel.awaitBlockedWait());
        }
        kernel.changeCts(1);
        ++changes;
        if (!wait.done()) {
            ADD_FAILURE() << "change " << changes << " was not delivered while checking";
            return changes;
        }
        EXPECT_EQ(wait.get().event.mask, EV_CTS);
    }
    EXPECT_FALSE(CtsMethodOf(port)->checking) << "still checking after " << changes;
    return changes;
}

// Drivers the table does not know, and table drivers that had no counter: the kernel's counter
// is checked with a wait pending (the 8250 counts only then), changes are never lost while it
// is, and the port ends on the best source that works.
TEST(DriverProfiles, CheckedDriverEndsOnTheBestSourceAndEveryChangeCounts) {
    struct Case {
        const char* name;
        DriverProfile profile;
        bool asUnknown;    // the driver table is not consulted
        CtsSource source;  // what checking ends with
        const char* said;  // in the log; empty: nothing
        // How many changes it takes where that does not depend on timing: the change that
        // decides is delivered once the method is decided. -1: any.
        int changesToDecide = -1;
    };
    const Case cases[] = {
        {"exact", {.driver = "mystery"}, false, CtsSource::waitAndCount, ""},
        {"no driver named", {.driver = ""}, false, CtsSource::waitAndCount, ""},
        {"8250 taken as unknown", testing::kernelDriverProfile("serial8250"), true,
         CtsSource::waitAndCount, ""},
        {"cannot wait",
         {.driver = "mystery", .waitError = ENOTTY},
         false,
         CtsSource::sampleCount,
         "TIOCMIWAIT ioctl failed",
         1},
        {"cannot count",
         {.driver = "mystery", .countError = ENOTTY},
         false,
         CtsSource::waitAndLevel,
         "TIOCGICOUNT ioctl failed",
         0},
        {"counter never moves, wait wakes",
         {.driver = "mystery", .countMoves = false},
         false,
         CtsSource::waitAndLevel,
         "the CTS count does not move while the level does",
         1},
        {"counter never moves, no wait",
         {.driver = "mystery", .waitError = ENOTTY, .countMoves = false},
         false,
         CtsSource::sampleLevel,
         "TIOCGICOUNT ioctl on /dev/ttyUSB0: the CTS count does not move while the level does",
         1},
        {"counts, but its wait never ends by a change",
         {.driver = "mystery", .waitWakesOnCts = false},
         false,
         CtsSource::sampleCount,
         ""},
        {"pl2303 that gained a counter",
         {.driver = "pl2303"},
         false,
         CtsSource::waitAndCount,
         "driver pl2303 answers the CTS counter and it moves with the line"},
        {"cp210x that gained a counter",
         {.driver = "cp210x", .waitError = ENOTTY},
         false,
         CtsSource::sampleCount,
         "driver cp210x answers the CTS counter",
         1},
        {"cp210x as it is", testing::kernelDriverProfile("cp210x"), false, CtsSource::sampleLevel,
         "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel(c.profile);
        auto sys = std::make_shared<PosixSys>(*kernel.sys());
        sys->unknownDriver = c.asUnknown;
        ::testing::internal::CaptureStderr();
        PortHandle port = openPosixPort("/dev/ttyUSB0", sys);
        ASSERT_TRUE(port);
        const CtsMethod atOpen = *CtsMethodOf(port);
        EXPECT_TRUE(atOpen.checking);
        if (!atOpen.known) {
            EXPECT_EQ(ctsMethodText(atOpen), "wird geprüft");
        }
        ASSERT_TRUE(SetCommMask(port, EV_CTS));
        const int checked = changeWhileChecking(kernel, port);
        if (c.changesToDecide >= 0) {
            EXPECT_EQ(checked, c.changesToDecide);
        }
        EXPECT_EQ(CtsMethodOf(port)->source, c.source) << ctsSourceName(CtsMethodOf(port)->source);
        // The source found takes the rest, one change at a time.
        EXPECT_EQ(toggleOneByOne(kernel, port, 4).size(), 4u) << "after " << checked;
        AsyncWait extra(port);
        EXPECT_FALSE(extra.done(std::chrono::milliseconds(20))) << "no change is invented";
        SetCommMask(port, 0);
        ASSERT_TRUE(extra.done());
        EXPECT_EQ(CtsMethodOf(port)->source, c.source);
        EXPECT_EQ(ctsMethodText(*CtsMethodOf(port)), ctsSourceRow(c.source).text);
        CloseHandle(port);
        ::testing::internal::GetCapturedStderr();
        std::string said;
        for (const std::string& line : kernel.said()) said += line + "\n";
        if (*c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("failed"), std::string::npos) << said;
            EXPECT_EQ(said.find("does not move"), std::string::npos) << said;
        }
    }
}

}  // namespace
}  // namespace vadrel::serial
