// SPDX-License-Identifier: GPL-3.0-or-later
// Counting statistics against known values: Poisson intervals, rates, dead time, averages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "statistics/count_statistics.h"
#include "statistics/poisson_interval.h"
#include "statistics/tube.h"

namespace vadrel::statistics {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(PoissonInterval, MatchesPublishedExactLimits) {
    // Exact 95 % limits for a Poisson mean (Garwood), as tabulated by Ulm (1990) and others.
    struct Case {
        uint64_t n;
        double lower, upper;
    };
    for (const Case& c : {Case{0, 0.0, 3.689}, Case{1, 0.0253, 5.572}, Case{10, 4.795, 18.39},
                          Case{100, 81.36, 121.63}}) {
        const Interval interval = poissonInterval(c.n);
        EXPECT_NEAR(interval.lower, c.lower, 5e-4 * std::max(1.0, c.lower)) << "n=" << c.n;
        EXPECT_NEAR(interval.upper, c.upper, 5e-4 * c.upper) << "n=" << c.n;
    }
}

TEST(PoissonInterval, RatesScaleCountsAndLimitsToAMinute) {
    struct Case {
        uint64_t counts;
        double seconds;
        double cpm, lower, upper;
    };
    for (const Case& c : {
             Case{10, 1.0, 600.0, 287.7, 1103.4},     // 4.795, 18.39 per second
             Case{100, 10.0, 600.0, 488.2, 729.8},    // 81.36, 121.63 per 10 s
             Case{0, 60.0, 0.0, 0.0, 3.689},          // nothing in a minute
             Case{25, 60.0, 25.0, 16.18, 36.90},      // background-like
             Case{1, 21.5, 2.7907, 0.07061, 15.550},  // one pulse in the default interval
         }) {
        const RateEstimate rate = estimateRate(c.counts, c.seconds);
        EXPECT_NEAR(rate.cpm, c.cpm, 1e-3 * std::max(1.0, c.cpm)) << c.counts << "/" << c.seconds;
        EXPECT_NEAR(rate.cpmInterval.lower, c.lower, 2e-3 * std::max(1.0, c.lower))
            << c.counts << "/" << c.seconds;
        EXPECT_NEAR(rate.cpmInterval.upper, c.upper, 2e-3 * c.upper)
            << c.counts << "/" << c.seconds;
    }
}

TEST(DeadTime, NonParalysableCorrection) {
    struct Case {
        double measuredPerSecond, tauSeconds;
        std::optional<double> truePerSecond;
    };
    for (const Case& c : {
             Case{10, 0, 10.0},                 // no dead time, no change
             Case{10, 190e-6, 10.0190},         // 10 / (1 - 0.0019)
             Case{1000, 190e-6, 1234.57},       // 1000 / 0.81
             Case{2500, 200e-6, 5000.0},        // half the time dead
             Case{5000, 200e-6, std::nullopt},  // dead all the time: saturated
             Case{6000, 200e-6, std::nullopt},
         }) {
        const auto corrected = deadTimeCorrected(c.measuredPerSecond, c.tauSeconds);
        ASSERT_EQ(corrected.has_value(), c.truePerSecond.has_value()) << c.measuredPerSecond;
        if (corrected) {
            EXPECT_NEAR(*corrected, *c.truePerSecond, 1e-2) << c.measuredPerSecond;
        }
    }
}

TEST(CountStatistics, TotalsMeanAndLastIntervalFromTicks) {
    CountStatistics counts;
    EXPECT_FALSE(counts.mean());
    EXPECT_FALSE(counts.lastInterval());
    counts.addTick(10, kSecond);
    counts.addTick(20, kSecond);
    counts.addTick(0, 2 * kSecond);
    EXPECT_EQ(counts.ticks(), 3u);
    EXPECT_EQ(counts.totalPulses(), 30u);
    EXPECT_EQ(counts.elapsedNs(), 4 * kSecond);
    EXPECT_DOUBLE_EQ(counts.mean()->cpm, 450.0);
    EXPECT_DOUBLE_EQ(counts.lastInterval()->cpm, 0.0);
    EXPECT_EQ(counts.silenceNs(), 2 * kSecond);
    counts.addTick(1, kSecond);
    EXPECT_EQ(counts.silenceNs(), 0);
    counts.reset();
    EXPECT_EQ(counts.totalPulses(), 0u);
    EXPECT_FALSE(counts.mean());
    EXPECT_FALSE(counts.movingAverage(5));
}

TEST(CountStatistics, WindowCoversAtLeastItsLengthWithLongIntervals) {
    // 21.5 s ticks: a minute needs three of them (64.5 s), two would be only 43 s.
    CountStatistics counts;
    const int64_t tick = 21'500'000'000;
    for (uint64_t pulses : {100u, 1u, 2u, 3u}) counts.addTick(pulses, tick);
    const auto minute = counts.movingAverage(1);
    ASSERT_TRUE(minute);
    EXPECT_EQ(minute->counts, 6u);
    EXPECT_NEAR(minute->seconds, 64.5, 1e-9);
    EXPECT_EQ(counts.movingAverage(5)->counts, 106u);
    EXPECT_FALSE(counts.movingAverage(7));  // not a window of ours
}

TEST(CountStatistics, RunningSumsMatchARescanOverMonthsOfTicks) {
    // Random interval lengths and counts; every window against a plain recount of the ticks.
    std::mt19937_64 random(16);
    std::uniform_int_distribution<int64_t> length(kSecond / 2, 30 * kSecond);
    std::poisson_distribution<int> pulses(40);
    CountStatistics counts;
    std::vector<std::pair<uint64_t, int64_t>> all;
    for (int i = 0; i < 20000; ++i) {
        const auto tick = std::pair<uint64_t, int64_t>(pulses(random), length(random));
        all.push_back(tick);
        counts.addTick(tick.first, tick.second);
        if (i % 997 != 0 && i < 19990) continue;
        for (int minutes : kAveragingWindowsMinutes) {
            const int64_t window = minutes * 60 * kSecond;
            uint64_t expectedPulses = 0;
            int64_t expectedNs = 0;
            for (auto it = all.rbegin(); it != all.rend() && expectedNs < window; ++it) {
                expectedPulses += it->first;
                expectedNs += it->second;
            }
            const auto moving = counts.movingAverage(minutes);
            ASSERT_TRUE(moving);
            EXPECT_EQ(moving->counts, expectedPulses) << "tick " << i << ", " << minutes << " min";
            EXPECT_NEAR(moving->seconds, static_cast<double>(expectedNs) * 1e-9, 1e-6)
                << "tick " << i << ", " << minutes << " min";
        }
    }
}

TEST(CountStatistics, DoseCountsAreCorrectedPerInterval) {
    CountStatistics counts;
    // 1000 counts/s with 190 µs: each second really had 1234.57 arrivals.
    counts.addTick(1000, kSecond, 190e-6);
    counts.addTick(1000, kSecond, 190e-6);
    EXPECT_NEAR(counts.correctedPulses(), 2469.14, 0.01);
    // A saturated interval keeps its counted pulses rather than an infinite dose.
    counts.addTick(6000, kSecond, 190e-6);
    EXPECT_NEAR(counts.correctedPulses(), 8469.14, 0.01);
    EXPECT_EQ(counts.totalPulses(), 8000u);
}

}  // namespace
}  // namespace vadrel::statistics
