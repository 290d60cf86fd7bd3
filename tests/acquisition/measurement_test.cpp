// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/measurement.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/line_store.h"
#include "support/fake_series.h"
#include "support/recording_messages.h"

namespace vadrel::acquisition {
namespace {

constexpr double kNoon = 46000.5;  // 2025-12-09 12:00 as days since 1899-12-30

class MeasurementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        values.perfFreq = 1'000'000'000;
        setNowForTesting([this] { return clock; });
    }
    void TearDown() override { setNowForTesting({}); }

    void pulse(int64_t startNs, int64_t endNs) {
        // What the watcher does before each report.
        values.stampOdd = startNs;
        measurement.showEvent(wpPulse, ++values.pulseCount);
        values.stampEven = endNs;
        measurement.showEvent(wpPulseEnd, static_cast<int32_t>(endNs));
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < memo.count(); ++i) out.emplace_back(memo.line(i));
        return out;
    }

    double clock = kNoon;
    int32_t interval = 21500;
    bool badInterval = false;
    bool logChecked = true;
    int lampRefreshes = 0;
    LineStore memo;
    testing::FakeSeries series;
    testing::RecordingMessages boxes;
    SharedValues values;
    RunObservers observers;
    Measurement measurement{MeasurementControls{
                                .memo = memo,
                                .series = series,
                                .logChecked = [this] { return logChecked; },
                                .intervalMs =
                                    [this] {
                                        if (badInterval) throw ConvertError("2x");
                                        return interval;
                                    },
                                .showModemStatus = [this] { ++lampRefreshes; },
                                .decimalSeparator = [] { return ','; },
                            },
                            values, observers};
};

TEST_F(MeasurementTest, ResetPlacesTheFirstBarHalfAnIntervalAhead) {
    memo.add("old");
    measurement.reset();
    EXPECT_EQ(memo.count(), 0u);
    ASSERT_EQ(series.count(), 1u);
    EXPECT_NEAR((series.x(0) - kNoon) * 86400, 10.75, 1e-6);
    EXPECT_EQ(series.ys[0], 0);
    EXPECT_EQ(series.format, "hh:mm:ss");
}

TEST_F(MeasurementTest, PulsesGrowTheBarAndWriteNumberedLines) {
    measurement.reset();
    pulse(2'000'000'000, 2'000'200'000);
    pulse(2'500'200'000, 2'500'400'000);
    pulse(2'512'700'000, 2'512'900'000);
    pulse(3'012'900'000, 3'013'100'000);
    pulse(3'013'100'100, 3'013'300'000);
    EXPECT_EQ(lines(), (std::vector<std::string>{"1 2", "2 0,5", "3 0,0123", "4 0,5", "5 1E-7"}));
    EXPECT_NEAR(series.ys[0], 0.05, 1e-12);
    EXPECT_EQ(lampRefreshes, 10);  // every report refreshes the lamps
}

TEST_F(MeasurementTest, WithLogUncheckedPulsesLeaveNoTrace) {
    measurement.reset();
    logChecked = false;
    pulse(1, 2);
    EXPECT_EQ(memo.count(), 0u);
    EXPECT_EQ(series.ys[0], 0);
    EXPECT_EQ(values.pulseCount.load(), 1);
}

TEST_F(MeasurementTest, TickReportsTheIntervalsPulsesAndAddsTheNextBar) {
    measurement.reset();
    pulse(1, 2);
    pulse(3, 4);
    clock += 21.5 / 86400;
    measurement.tick();
    pulse(5, 6);
    measurement.tick();
    EXPECT_EQ(lines()[2], "1:2 2");
    EXPECT_EQ(lines()[4], "2:3 1");
    ASSERT_EQ(series.count(), 3u);
    EXPECT_NEAR(series.ys[0], 0.02, 1e-12);
    EXPECT_NEAR(series.ys[1], 0.01, 1e-12);
    EXPECT_EQ(series.ys[2], 0);
    EXPECT_EQ(values.lastTickCount, 3);
    EXPECT_EQ(values.elapsedMs, 43000);
}

TEST_F(MeasurementTest, TickAcrossTheCountsWrapReportsTheIntervalsPulses) {
    measurement.reset();
    values.lastTickCount = INT32_MAX - 1;
    values.pulseCount.store(INT32_MIN + 2);
    measurement.tick();
    EXPECT_EQ(lines().back(), "1:-2147483646 4");
    EXPECT_EQ(values.lastTickCount, INT32_MIN + 2);
}

// A batch from the watcher: each change brings its own stamp; the lamps are refreshed once, at
// the batch's end; changes counted before a reset show nothing, but their stamps still count.
TEST_F(MeasurementTest, BatchOfChangesShowsEachWithItsOwnStamps) {
    measurement.reset();
    lampRefreshes = 0;
    measurement.showChange({wpPulse, 7, 1'000}, /*stale=*/true, false);
    measurement.showChange({wpPulseEnd, 2'000, 2'000}, true, false);
    measurement.showChange({wpPulse, 1, 5'000}, false, false);
    measurement.showChange({wpPulseEnd, 6'000, 6'000}, false, false);
    measurement.showChange({wpPulse, 2, 16'000}, false, true);
    EXPECT_EQ(lines(), (std::vector<std::string>{"1 3E-6", "2 1E-5"}));
    EXPECT_NEAR(series.ys[0], 0.02, 1e-12);
    EXPECT_EQ(lampRefreshes, 1);
    EXPECT_EQ(values.stampOdd, 16'000);
    EXPECT_EQ(values.stampEven, 6'000);
}

TEST_F(MeasurementTest, AxisLabelsShortenAt500000MsAndComeBackAfterReset) {
    measurement.reset();
    for (int tick = 1; tick <= 24; ++tick) {
        measurement.tick();
        EXPECT_EQ(series.format, tick < 24 ? "hh:mm:ss" : "hh:mm") << "tick " << tick;
    }
    measurement.reset();
    EXPECT_EQ(series.format, "hh:mm:ss");
}

TEST_F(MeasurementTest, PulsesAfterMidnightGrowTheNewBarNotTheOldDay) {
    clock = 46000.9999;  // just before midnight
    measurement.reset();
    clock = 46001.0001;  // the date goes on, so the new bar stands behind the old one
    measurement.tick();
    pulse(1, 2);
    ASSERT_EQ(series.count(), 2u);
    EXPECT_NEAR(series.xs[1], 46001.0001 + 10.75 / 86400, 1e-9);
    EXPECT_EQ(series.ys[0], 0);
    EXPECT_NEAR(series.ys[1], 0.01, 1e-12);
}

TEST_F(MeasurementTest, ClockSetBackStillGrowsTheCurrentIntervalsBar) {
    measurement.reset();
    clock -= 1.0 / 24;  // daylight saving ends
    measurement.tick();
    pulse(1, 2);
    ASSERT_EQ(series.count(), 2u);
    EXPECT_NEAR(series.ys[0], 0.01, 1e-12);  // the new bar was inserted at the front
    EXPECT_EQ(series.ys[1], 0);
}

TEST_F(MeasurementTest, AfterTheSeriesWasReplacedPulsesOnlyLogUntilTheNextTick) {
    measurement.reset();
    series.clear();  // a data file loaded during the run
    series.addY(3.5);
    pulse(1, 2);
    EXPECT_EQ(series.ys[0], 3.5);
    EXPECT_EQ(lines().back(), "1 1E-9");
    EXPECT_TRUE(boxes.errors.empty());
    measurement.tick();
    pulse(3, 4);
    EXPECT_NEAR(series.ys.back(), 0.01, 1e-12);
    EXPECT_EQ(series.ys[0], 3.5);
}

TEST_F(MeasurementTest, ZeroCounterFrequencyFailsAfterTheGrowth) {
    measurement.reset();
    values.perfFreq = 0;
    values.stampOdd = 5;
    EXPECT_THROW(measurement.showEvent(wpPulse, ++values.pulseCount), ZeroDivideError);
    EXPECT_NEAR(series.ys[0], 0.01, 1e-12);
    EXPECT_EQ(memo.count(), 0u);
}

TEST_F(MeasurementTest, BadIntervalAbandonsTheTickBeforeItsReport) {
    measurement.reset();
    pulse(1, 2);
    badInterval = true;
    EXPECT_THROW(measurement.tick(), ConvertError);
    EXPECT_EQ(values.lastTickCount, 0);
    EXPECT_EQ(values.tickNo, 0);
    EXPECT_EQ(memo.count(), 1u);
}

}  // namespace
}  // namespace vadrel::acquisition

namespace vadrel::acquisition {
namespace {

struct NotingObserver : RunObserver {
    void measurementReset() override { events.push_back("reset"); }
    void tickReported(const TickReport& r) override {
        events.push_back(std::to_string(r.tickNo) + ":" + std::to_string(r.pulseCount) + " " +
                         std::to_string(r.pulses) + " " + std::to_string(r.intervalMs));
    }
    std::vector<std::string> events;
};

TEST_F(MeasurementTest, RunObserversHearWhatTheLogWritesAndNothingOfAFailedTick) {
    NotingObserver observer;
    Attachment attached = observers.attach(observer);
    measurement.reset();
    pulse(1, 2);
    pulse(3, 4);
    measurement.tick();
    badInterval = true;
    EXPECT_THROW(measurement.tick(), ConvertError);
    badInterval = false;
    pulse(5, 6);
    measurement.tick();
    EXPECT_EQ(observer.events, (std::vector<std::string>{"reset", "1:2 2 21500", "2:3 1 21500"}));
    EXPECT_EQ(lines().back(), "2:3 1");
    attached.reset();
    measurement.tick();
    EXPECT_EQ(observer.events.size(), 3u);
}

}  // namespace
}  // namespace vadrel::acquisition
