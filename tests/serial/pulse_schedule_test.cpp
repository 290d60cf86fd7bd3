// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated tube's pulse schedule: regular trains, power, dead time and rates.
#include "serial/pulse_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vadrel::serial {
namespace {

constexpr int64_t kT0 = 5'000'000'000;

std::vector<ScheduledEdge> take(PulseSchedule& schedule, std::size_t count) {
    std::vector<ScheduledEdge> edges;
    while (edges.size() < count) {
        const auto edge = schedule.next();
        if (!edge) break;
        edges.push_back(*edge);
        schedule.pop();
    }
    return edges;
}

TEST(PulseSchedule, RegularTrainStartsOneSpacingAfterPower) {
    const struct {
        double rate;
        int64_t spacing;
        int64_t width;
    } cases[] = {
        {6000, 10'000'000, 200'000},  // SIM6000R: every 10 ms, 200 µs high
        {150000, 400'000, 200'000},   // exactly twice the width: still full width
        {300000, 200'000, 100'000},   // closer than 400 µs: half the spacing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PulseSchedule schedule(c.rate, true, 1);
        EXPECT_FALSE(schedule.next()) << "no power, no pulse";
        schedule.start(kT0);
        const auto edges = take(schedule, 2000);
        ASSERT_EQ(edges.size(), 2000u);
        for (std::size_t k = 0; k < edges.size() / 2; ++k) {
            const int64_t rise = kT0 + static_cast<int64_t>(k + 1) * c.spacing;
            ASSERT_TRUE(edges[2 * k].rising);
            ASSERT_EQ(edges[2 * k].due, rise);
            ASSERT_FALSE(edges[2 * k + 1].rising);
            ASSERT_EQ(edges[2 * k + 1].due, rise + c.width);
        }
    }
}

TEST(PulseSchedule, PowerOffLetsTheCurrentPulseEndAndPowerOnRestartsTheTrain) {
    PulseSchedule schedule(6000, true, 1);
    schedule.start(kT0);
    take(schedule, 1);  // CTS high
    schedule.stop();
    auto edges = take(schedule, 5);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_FALSE(edges[0].rising);
    EXPECT_EQ(edges[0].due, kT0 + 10'200'000);

    const int64_t again = kT0 + 50'000'000;
    schedule.start(again);
    edges = take(schedule, 1);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].due, again + 10'000'000);

    PulseSchedule silent(0, false, 1);
    silent.start(kT0);
    EXPECT_FALSE(silent.next());
}

TEST(PulseSchedule, PoissonArrivalsDuringAPulseAreLost) {
    // 10,000 arrivals a second, 100 µs apart on average, against 200 µs pulses: without dead
    // time pulses would overlap all the time.
    PulseSchedule schedule(600000, false, 7);
    schedule.start(kT0);
    const auto edges = take(schedule, 40000);
    ASSERT_EQ(edges.size(), 40000u);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        ASSERT_EQ(edges[i].rising, i % 2 == 0);
        if (i % 2) {
            ASSERT_EQ(edges[i].due - edges[i - 1].due, 200'000);
        } else if (i >= 2) {
            ASSERT_GT(edges[i].due, edges[i - 1].due);
        }
    }
    // The mean gap between pulse starts is the pulse plus the mean arrival gap.
    const double meanGap =
        static_cast<double>(edges[edges.size() - 2].due - edges[0].due) / (edges.size() / 2 - 1);
    EXPECT_NEAR(meanGap, 300'000, 300'000 * 0.03);

    PulseSchedule same(600000, false, 7);
    same.start(kT0);
    const auto again = take(same, 40000);
    EXPECT_TRUE(std::equal(edges.begin(), edges.end(), again.begin(), [](auto& a, auto& b) {
        return a.due == b.due && a.rising == b.rising;
    })) << "a seed gives the same pulses";
}

TEST(PulseSchedule, DefaultRateAveragesTwentyFivePerMinute) {
    PulseSchedule schedule(25, false, 11);
    schedule.start(kT0);
    const auto edges = take(schedule, 20000);
    const double meanGap =
        static_cast<double>(edges[edges.size() - 2].due - edges[0].due) / (edges.size() / 2 - 1);
    EXPECT_NEAR(meanGap, 2.4e9, 2.4e9 * 0.05);
}

}  // namespace
}  // namespace vadrel::serial
