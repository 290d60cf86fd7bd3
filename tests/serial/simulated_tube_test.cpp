// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated counter tube: its port texts and the device built on its pulse schedule.
#include "serial/simulated_tube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "serial/dcb_flags.h"
#include "support/async_wait.h"

namespace vadrel::serial {
namespace {

using namespace std::chrono_literals;
using testing::AsyncWait;

TEST(ParseSimSpec, ReadsRateAndSpacing) {
    const struct {
        const char* text;
        double rate;
        bool regular;
    } good[] = {
        {"SIM", 25, false},     {"sim", 25, false},         {"SIMR", 25, true},
        {"SIM600", 600, false}, {"Sim600r", 600, true},     {"SIM0.5", 0.5, false},
        {"SIM0", 0, false},     {"SIM6000R", 6000, true},   {"SIM.5", 0.5, false},
        {"SIM12.", 12, false},  {"SIM6000000R", 6e6, true},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const auto options = parseSimSpec(c.text);
        ASSERT_TRUE(options);
        EXPECT_DOUBLE_EQ(options->ratePerMinute, c.rate);
        EXPECT_EQ(options->regular, c.regular);
        EXPECT_FALSE(options->manual);
    }
    for (const char* bad : {"", "SI", "XSIM", "SIM-5", "SIM+5", "SIM1e3", "SIM.", "SIMRR",
                            "SIM600RR", "SIM 600", "SIM600 ", "SIMinf", "SIMnan", "SIM1.2.3",
                            "SIMR600", "SIM0x10", "SIM6000001", "SIM6000000000R"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseSimSpec(bad));
    }
}

TEST(ParseSimSpec, ARateBeyondTheLimitSaysWhereTheLimitIs) {
    for (const char* tooFast : {"SIM6000001", "SIM6000000000R", "sim600000000r"}) {
        SCOPED_TRACE(tooFast);
        EXPECT_FALSE(parseSimSpec(tooFast));
        EXPECT_NE(simSpecError(tooFast).find("at most 6000000 pulses per minute"),
                  std::string::npos)
            << simSpecError(tooFast);
    }
    EXPECT_NE(simSpecError("SIMx").find("not a simulated counter"), std::string::npos);
}

// At the highest rate accepted, with nobody taking the changes, the tube's calls still answer
// at once and its queue stays small; every change it queued is delivered.
TEST(SimulatedTube, TheHighestRateKeepsCallsQuickAndTheQueueSmall) {
    const auto port = std::make_shared<SimulatedTube>(*parseSimSpec("SIM6000000R"));
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    uint32_t status = 0;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(GetCommModemStatus(port, status));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "calls wait on the producer";
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    std::this_thread::sleep_for(5ms);
    const uint64_t queued = port->edgesQueued();
    EXPECT_GT(queued, 1000u);
    EXPECT_LE(port->queuedBatches(), EdgeQueue::kMaxBatches);
    vadrel::testing::BoundedCall<uint64_t> drain(
        [&port, queued] {
            uint64_t delivered = 0;
            CommEvent event;
            while (delivered < queued && WaitCommEvent(port, event))
                delivered += event.mask == EV_CTS;
            return delivered;
        },
        [&port] { CloseHandle(port); });
    EXPECT_EQ(drain.get(), queued);
}

// Collects every change a tube delivers until its port is closed.
class Collector {
  public:
    explicit Collector(PortHandle port)
        : port_(std::move(port)), thread_([this] {
              CommEvent event;
              while (WaitCommEvent(port_, event)) {
                  if (event.mask != EV_CTS) continue;
                  std::lock_guard lock(mutex_);
                  stamps_.push_back(event.stamp);
              }
          }) {}
    ~Collector() { finish(); }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return stamps_.size();
    }
    bool awaitAtLeast(std::size_t count) const {
        for (int i = 0; i < 2000 && size() < count; ++i) std::this_thread::sleep_for(10ms);
        return size() >= count;
    }
    std::vector<int64_t> stamps() const {
        std::lock_guard lock(mutex_);
        return stamps_;
    }
    // Ends the port and the thread.
    void finish() {
        CloseHandle(port_);
        if (thread_.joinable()) thread_.join();
    }

  private:
    PortHandle port_;
    mutable std::mutex mutex_;
    std::vector<int64_t> stamps_;
    std::thread thread_;
};

std::shared_ptr<SimulatedTube> tube(double ratePerMinute, bool regular) {
    SimOptions options;
    options.ratePerMinute = ratePerMinute;
    options.regular = regular;
    options.seed = 3;
    return std::make_shared<SimulatedTube>(options);
}

std::shared_ptr<SimulatedTube> manualTube() {
    SimOptions options;
    options.manual = true;
    return std::make_shared<SimulatedTube>(options);
}

TEST(SimulatedTube, ReportsA9600Baud8N1PortWithDsrOn) {
    const auto port = tube(25, false);
    Dcb dcb;
    ASSERT_TRUE(GetCommState(port, dcb));
    EXPECT_EQ(dcb.baudRate, 9600u);
    EXPECT_EQ(dcb.flags, dcb::plainPortFlags);
    EXPECT_EQ(dcb.byteSize, 8);
    EXPECT_EQ(dcb.parity, 0);
    EXPECT_EQ(dcb.stopBits, 0);
    EXPECT_EQ(dcb.xonChar, 0x11);
    EXPECT_EQ(dcb.xoffChar, 0x13);
    EXPECT_EQ(dcb.errorChar, 0);
    EXPECT_EQ(dcb.eofChar, 0);
    EXPECT_EQ(dcb.evtChar, 0);
    uint32_t status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, status));
    EXPECT_EQ(status, MS_DSR_ON);
    EXPECT_TRUE(SetupComm(port, 128, 128));
    EXPECT_TRUE(SetCommTimeouts(port, {}));
    EXPECT_TRUE(EscapeCommFunction(port, LineCommand::SETDTR));
    EXPECT_TRUE(port->dtrOn());
    EXPECT_TRUE(SetCommBreak(port));
    EXPECT_TRUE(port->breakOn());
    EXPECT_TRUE(ClearCommBreak(port));

    CloseHandle(port);
    EXPECT_FALSE(GetCommState(port, dcb));
    EXPECT_FALSE(GetCommModemStatus(port, status));
    EXPECT_FALSE(SetCommMask(port, EV_CTS));
}

TEST(SimulatedTube, PulsesOnlyWhileRtsIsSet) {
    const auto port = tube(600000, true);  // 10,000 a second
    // Opened as Linux opens a real port: DTR and RTS raised, so the tube pulses at once.
    EXPECT_TRUE(port->dtrOn());
    EXPECT_TRUE(port->rtsOn());
    for (int i = 0; i < 2000 && port->pulsesProduced() < 20; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(port->pulsesProduced(), 20u) << "no pulses with RTS raised at the open";
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    std::this_thread::sleep_for(5ms);  // the pulse in progress ends
    const uint64_t producedPowered = port->pulsesProduced();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    Collector collector(port);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(port->pulsesProduced(), producedPowered);
    EXPECT_EQ(collector.size(), 0u);

    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::SETRTS));
    ASSERT_TRUE(collector.awaitAtLeast(20));
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    const uint64_t produced = port->pulsesProduced();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(port->pulsesProduced(), produced);
    uint32_t status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, status));
    EXPECT_EQ(status & MS_CTS_ON, 0u) << "the last pulse has ended";
}

TEST(SimulatedTube, RegularPulsesAreStampedTheirSpacingApart) {
    const auto port = tube(6000, true);  // every 10 ms
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    Collector collector(port);
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::SETRTS));
    ASSERT_TRUE(collector.awaitAtLeast(42));
    collector.finish();
    const auto stamps = collector.stamps();
    std::vector<int64_t> gaps;
    for (std::size_t i = 2; i + 1 < 42; i += 2) gaps.push_back(stamps[i] - stamps[i - 2]);
    // A stalled machine delivers late edges at once, which shortens the next gap; the median
    // stays at the spacing.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 10e6, 1e6);
}

TEST(SimulatedTube, EveryProducedPulseIsDelivered) {
    const auto port = tube(120000, false);  // Poisson, 2,000 a second
    // The tube opens powered; what it produced before anyone watched is not delivered.
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    std::this_thread::sleep_for(5ms);
    const uint64_t unwatched = port->pulsesProduced();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    Collector collector(port);
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::SETRTS));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(EscapeCommFunction(port, LineCommand::CLRRTS));
    std::this_thread::sleep_for(5ms);  // the last pulse ends 200 µs after power goes
    collector.finish();                // close takes what is due, and the wait drains the queue
    EXPECT_GT(port->pulsesProduced() - unwatched, 50u);
    EXPECT_EQ(collector.size(), 2 * (port->pulsesProduced() - unwatched));
    EXPECT_EQ(port->edgesQueued(), collector.size());
    EXPECT_EQ(port->lagStats().edges, collector.size());
    port->resetLagStats();
    EXPECT_EQ(port->lagStats().edges, 0u);
}

TEST(SimulatedTube, CloseReleasesAPendingWaitForGood) {
    const auto port = manualTube();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    AsyncWait pending(port);
    EXPECT_FALSE(pending.done(20ms));
    CloseHandle(port);
    ASSERT_TRUE(pending.done());
    EXPECT_FALSE(pending.get().ok);
    EXPECT_FALSE(AsyncWait(port).get().ok);
}

TEST(SimulatedTube, MaskChangeReleasesAWaitAndDropsQueuedChanges) {
    const auto port = manualTube();
    port->injectCtsChangeAt(1);  // not watched: CTS rises, nothing is queued
    uint32_t status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);

    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    port->injectCtsChangeAt(2);
    port->injectCtsChangeAt(3);
    {
        AsyncWait pending(port);
        ASSERT_TRUE(pending.done());
        EXPECT_EQ(pending.get().event.stamp, 2);
    }
    ASSERT_TRUE(SetCommMask(port, EV_CTS));  // drops the change stamped 3
    port->injectCtsChangeAt(4);
    const auto fourth = AsyncWait(port).get();
    ASSERT_TRUE(fourth.ok);
    EXPECT_EQ(fourth.event.stamp, 4);

    AsyncWait pending(port);
    EXPECT_FALSE(pending.done(20ms));
    ASSERT_TRUE(SetCommMask(port, 0));
    ASSERT_TRUE(pending.done());
    const auto released = pending.get();
    EXPECT_TRUE(released.ok);
    EXPECT_EQ(released.event.mask, 0u);
    uint32_t mask = 1;
    EXPECT_TRUE(GetCommMask(port, mask));
    EXPECT_EQ(mask, 0u);
}

TEST(SimulatedTube, InjectedPulseIsTwoChangesAndCountsAsProduced) {
    const auto port = manualTube();
    ASSERT_TRUE(SetCommMask(port, EV_CTS));
    port->injectPulse();
    port->injectPulse();
    EXPECT_EQ(port->pulsesProduced(), 2u);
    for (int i = 0; i < 4; ++i) {
        const auto change = AsyncWait(port).get();
        ASSERT_TRUE(change.ok);
        EXPECT_EQ(change.event.mask, EV_CTS);
    }
    EXPECT_EQ(port->edgesQueued(), 4u);
}

}  // namespace
}  // namespace vadrel::serial
