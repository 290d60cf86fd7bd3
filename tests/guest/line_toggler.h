// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the guest tests share: RTS toggled at a steady rate (the port's loopback turns it into
// CTS changes), a watchdog that releases a wait which would otherwise hang, and the watcher
// counting pulses made that way.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/edge_watcher.h"
#include "platform/clock.h"
#include "serial/comm.h"

namespace vadrel::serial::guest {

// Toggles RTS `changes` times at `rateHz` from a thread of its own, with each write's stamp.
// Late writes catch up on the schedule, unless `keepSpacing`: then no two writes come closer
// than the period, as an adapter that merges close changes needs.
class Pacer {
  public:
    Pacer(PortHandle port, int changes, int rateHz, bool keepSpacing = false)
        : writes_(static_cast<std::size_t>(changes)),
          thread_([this, port = std::move(port), changes, rateHz, keepSpacing] {
              run(port, changes, rateHz, keepSpacing);
          }) {}
    ~Pacer() { join(); }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Valid after join().
    const std::vector<int64_t>& writes() const { return writes_; }
    bool ok() const { return ok_; }
    double rateHz() const {
        if (writes_.size() < 2) return 0;
        return static_cast<double>(writes_.size() - 1) * 1e9 /
               static_cast<double>(writes_.back() - writes_.front());
    }

  private:
    void run(const PortHandle& port, int changes, int rateHz, bool keepSpacing) {
        const int64_t periodNs = 1'000'000'000 / rateHz;
        int64_t nextNs = queryPerformanceCounter();
        for (int i = 0; i < changes; ++i) {
            nextNs += periodNs;
            if (keepSpacing && i > 0)
                nextNs = std::max(nextNs, writes_[static_cast<std::size_t>(i) - 1] + periodNs);
            const timespec next{static_cast<time_t>(nextNs / 1'000'000'000),
                                static_cast<long>(nextNs % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            writes_[static_cast<std::size_t>(i)] = queryPerformanceCounter();
            const auto command = i % 2 == 0 ? LineCommand::SETRTS : LineCommand::CLRRTS;
            if (!EscapeCommFunction(port, command)) {
                ok_ = false;
                return;
            }
        }
    }

    std::vector<int64_t> writes_;
    bool ok_ = true;
    std::thread thread_;
};

// Releases the port's wait with a mask change unless disarmed within the bound, so a lost
// change fails the test instead of hanging it.
class Watchdog {
  public:
    Watchdog(PortHandle port, std::chrono::seconds bound)
        : thread_([this, port = std::move(port), bound] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, bound, [this] { return disarmed_; })) {
                  fired_ = true;
                  SetCommMask(port, 0);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Makes `pulses` pulses (two RTS changes each, `changeRateHz` changes a second, spaced as the
// Pacer's `keepSpacing` says) while the watcher runs on the port, and checks that it counted and
// reported each once. The port's mask must watch CTS, with CTS low.
inline void expectWatcherCountsEveryPulse(const PortHandle& port, int pulses, int changeRateHz,
                                          bool keepSpacing = false) {
    acquisition::SharedValues values;
    std::mutex mutex;
    std::condition_variable reported;
    int pulseReports = 0, pulseEnds = 0;
    int32_t lastCount = 0;
    acquisition::tMyCTRLThread watcher(port, values, [&](const acquisition::Change& change) {
        std::lock_guard lock(mutex);
        if (change.wParam == acquisition::wpPulse) {
            ++pulseReports;
            lastCount = change.lParam;
        } else if (change.wParam == acquisition::wpPulseEnd) {
            ++pulseEnds;
        }
        reported.notify_all();
    });
    {
        Pacer pacer(port, 2 * pulses, changeRateHz, keepSpacing);
        pacer.join();
        ASSERT_TRUE(pacer.ok()) << "a line command failed";
    }
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(
            reported.wait_for(lock, std::chrono::seconds(30), [&] { return pulseEnds == pulses; }))
            << pulseReports << " pulses and " << pulseEnds << " ends reported of " << pulses;
    }
    // Nothing beyond the pulses made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watcher.Terminate();
    ASSERT_TRUE(SetCommMask(port, 0));
    std::lock_guard lock(mutex);
    EXPECT_EQ(values.pulseCount.load(), pulses);
    EXPECT_EQ(pulseReports, pulses);
    EXPECT_EQ(pulseEnds, pulses);
    EXPECT_EQ(lastCount, pulses);
}

}  // namespace vadrel::serial::guest
