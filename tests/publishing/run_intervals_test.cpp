// SPDX-License-Identifier: GPL-3.0-or-later
// Recording rows as interval messages: the dose of the statistics' tube, the alarm and watchdog
// states at each row, the order of runs and the kept position.
#include <gtest/gtest.h>

#include "publishing/position.h"
#include "publishing/run_intervals.h"
#include "support/temp_dir.h"

namespace vadrel::publishing {
namespace {

constexpr int64_t kStart = 1'798'033'500'000;  // 2026-12-23T13:45:00Z

recording::Row rowAt(int index, int32_t pulses, int64_t lengthMs = 1000) {
    const int64_t start = kStart + index * lengthMs;
    return {start, start + lengthMs, 1000, pulses, pulses * (index + 1)};
}

TEST(RunIntervals, DoseFromTheChosenTubeAndTheRowsRealLength) {
    statistics::StatisticsSettings settings;
    settings.tube = {"T", 150, 80};
    RunIntervals intervals("st1", settings);
    // 15 pulses in a row that lasted 1.5 s, not the nominal 1 s: 600 CPM, 4 µSv/h.
    const IntervalMessage m = intervals.next("run", 1, {kStart, kStart + 1500, 1000, 15, 15});
    EXPECT_EQ(m.station, "st1");
    EXPECT_EQ(m.run, "run");
    EXPECT_EQ(m.row, 1);
    EXPECT_DOUBLE_EQ(m.cpm, 600);
    EXPECT_DOUBLE_EQ(m.usvH, 4);
    EXPECT_LT(m.usvHLow, m.usvH);
    EXPECT_GT(m.usvHHigh, m.usvH);
    EXPECT_EQ(m.tube, "T");
    EXPECT_EQ(m.deadTimeUs, 80);
    const std::string json = toJson(m);
    EXPECT_NE(json.find("\"start\":\"2026-12-23T13:45:00.000Z\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"end\":\"2026-12-23T13:45:01.500Z\""), std::string::npos) << json;
}

TEST(RunIntervals, AlarmAndWatchdogAsTheRunReachesThem) {
    statistics::StatisticsSettings settings;
    settings.tube = {"T", 100, 0};
    settings.windowMinutes = 1;
    settings.thresholdMicroSvPerHour = 1.0;  // 100 CPM
    RunIntervals intervals("st1", settings);
    // A minute at 60 CPM, a minute at 600 CPM, then silence.
    std::vector<IntervalMessage> messages;
    int index = 0;
    for (int i = 0; i < 60; ++i, ++index) messages.push_back(intervals.next("r", index + 1, rowAt(index, 1)));
    const bool alarmBefore = messages.back().alarm;
    for (int i = 0; i < 60; ++i, ++index) messages.push_back(intervals.next("r", index + 1, rowAt(index, 10)));
    const bool alarmDuring = messages.back().alarm;
    bool watchdog = false;
    for (int i = 0; i < 3600 && !watchdog; ++i, ++index)
        watchdog = intervals.next("r", index + 1, rowAt(index, 0)).noPulses;
    EXPECT_FALSE(alarmBefore);
    EXPECT_TRUE(alarmDuring);
    EXPECT_TRUE(watchdog) << "an hour without pulses";
    // A new run starts its statistics again.
    EXPECT_FALSE(intervals.next("r2", 1, rowAt(0, 1)).noPulses);
}

TEST(RunIntervals, ReplayGivesTheLiveMessages) {
    statistics::StatisticsSettings settings;
    settings.thresholdMicroSvPerHour = 0.05;
    std::vector<recording::Row> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(rowAt(i, (i * 7) % 13));
    RunIntervals live("st1", settings);
    const auto replayed = intervalsOfRecording("st1", settings, "r", rows);
    ASSERT_EQ(replayed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(live.next("r", static_cast<int64_t>(i) + 1, rows[i]), replayed[i]) << i;
}

TEST(RunOrder, NamesAsTimesWithNumberedRepeats) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    };
    const Case cases[] = {
        {"2026-12-23_14-45-00", "2026-12-23_14-45-01", true},
        {"2026-12-23_14-45-00", "2026-12-23_14-45-00-2", true},
        {"2026-12-23_14-45-00-2", "2026-12-23_14-45-00-10", true},
        {"2026-12-23_14-45-00-10", "2026-12-23_14-45-00-2", false},
        {"2026-12-24_00-00-00", "2026-12-23_23-59-59", false},
        {"a", "a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(runBefore(c.a, c.b), c.before) << c.a << " " << c.b;
    EXPECT_EQ(runNameOf("/x/y/2026-12-23_14-45-00-2.csv"), "2026-12-23_14-45-00-2");
}

TEST(Position, KeptAcrossALoadAndNeverHalfWritten) {
    testing::TempDir dir;
    const std::string path = positionPath(dir.file("state"), "mqtt", "st1");
    EXPECT_FALSE(loadPosition(path));
    ASSERT_EQ(savePosition(path, {"2026-12-23_14-45-00", 41}), "");
    ASSERT_EQ(savePosition(path, {"2026-12-23_14-45-00", 42}), "");
    EXPECT_EQ(loadPosition(path), (Position{"2026-12-23_14-45-00", 42}));
    for (const char* broken : {"", "run\n", "run\n12", "run\nx\n", "\n12\n"}) {
        testing::writeBytes(path, broken);
        EXPECT_FALSE(loadPosition(path)) << broken;
    }
}

}  // namespace
}  // namespace vadrel::publishing
