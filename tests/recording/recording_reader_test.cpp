// SPDX-License-Identifier: GPL-3.0-or-later
// Reopening recordings, and the chart's bars as CSV.
#include "recording/recording_reader.h"

#include <gtest/gtest.h>

#include "recording/run_recording.h"
#include "support/fake_series.h"
#include "support/temp_dir.h"
#include "time_zone.h"

namespace vadrel::recording {
namespace {

const char* kRecording =
    "# Vadrel Terminal 1.0 recording\n"
    "# port: SIM600R\n"
    "# interval_ms: 60000\n"
    "# start: 2026-12-23T14:45:00.000+01:00\n"
    "start_utc,end_utc,interval_ms,pulses,total,usv_h\n"
    "2026-12-23T13:45:00.000Z,2026-12-23T13:46:00.000Z,60000,25,25,0.25\n"
    "2026-12-23T13:46:00.000Z,2026-12-23T13:47:00.000Z,60000,30,55,0.3\n";

constexpr double k2026_12_23 = 46379;  // days since 1899-12-30

TEST(ReadRecording, AStoppedRunAndACutShortOneGiveTheirRows) {
    const std::string stopped = std::string(kRecording) + "# ended 2026-12-23T13:47:00.010Z\n";
    const std::string cutInARow = std::string(kRecording) + "2026-12-23T13:47:00.000Z,2026-12";
    const struct {
        std::string text;
        bool ended;
    } cases[] = {{stopped, true}, {kRecording, false}, {cutInARow, false}};
    for (const auto& c : cases) {
        const Recording recording = parseRecording(c.text, "r.csv");
        ASSERT_EQ(recording.rows.size(), 2u) << c.text;
        EXPECT_EQ(recording.rows[1], (Row{1'798'033'560'000, 1'798'033'620'000, 60000, 30, 55}));
        EXPECT_EQ(recording.ended, c.ended);
        EXPECT_EQ(recording.badLines, 0u);
        EXPECT_EQ(recording.text, c.text);
    }
}

TEST(ReadRecording, BadLinesAreCountedAndAFileWithoutTheHeaderIsRefused) {
    const Recording damaged = parseRecording(std::string(kRecording) + "garbage\n" +
                                                 "2026-12-23T13:47:00.000Z,"
                                                 "2026-12-23T13:48:00.000Z,60000,1,"
                                                 "56,0.01\n",
                                             "r.csv");
    EXPECT_EQ(damaged.rows.size(), 3u);
    EXPECT_EQ(damaged.badLines, 1u);
    EXPECT_THROW(parseRecording("[DATA]\n0,12\n", "data.txt"), NotARecordingError);
    try {
        parseRecording("", "empty.csv");
        FAIL();
    } catch (const NotARecordingError& error) {
        EXPECT_STREQ(error.what(),
                     "\"empty.csv\" ist keine Aufzeichnung: die Zeile "
                     "\"start_utc,end_utc,interval_ms,pulses,total,usv_h\" fehlt");
    }
    testing::TempDir dir;
    EXPECT_THROW(readRecording(dir.file("missing.csv")), FileOpenError);
}

// A crash can leave runs of NUL bytes where the file had grown: each run is one bad line and
// ends the line it cut, and everything after it is read on.
TEST(ReadRecording, NulRunsAreBadLinesAndTheRowsAfterThemAreKept) {
    const std::string nuls(4096, '\0');
    const std::string text = std::string(kRecording) + "2026-12-23T13:47:00.000Z,2026-12" + nuls +
                             "2026-12-23T13:48:00.000Z,2026-12-23T13:49:00.000Z,60000,1,56,0.01\n" +
                             nuls + "# ended 2026-12-23T13:49:00.010Z\n";
    testing::TempDir dir;
    testing::writeBytes(dir.file("r.csv"), text);
    // Read from the file in pieces smaller than the NUL runs as well.
    for (const Recording& recording :
         {parseRecording(text, "r.csv"), readRecording(dir.file("r.csv"))}) {
        ASSERT_EQ(recording.rows.size(), 3u);
        EXPECT_EQ(recording.rows[2].total, 56);
        EXPECT_EQ(recording.badLines, 3u);  // the cut row and two NUL runs
        EXPECT_TRUE(recording.ended);
        EXPECT_EQ(recording.text.find('\0'), std::string::npos);
        EXPECT_NE(recording.text.find("0.01\n\n# ended"), std::string::npos);
    }
}

TEST(ReadRecording, TheNoticeCountsUnreadableLinesInTheRightNumberAndSaysWhenTheTextIsCut) {
    const struct {
        std::size_t badLines;
        bool textCut;
        std::string notice;
    } cases[] = {
        {0, false, ""},
        {1, false, "1 Zeile der Aufzeichnung ist unlesbar und fehlt im Diagramm."},
        {3, false, "3 Zeilen der Aufzeichnung sind unlesbar und fehlen im Diagramm."},
        {1, true,
         "1 Zeile der Aufzeichnung ist unlesbar und fehlt im Diagramm.\nDie Aufzeichnung ist "
         "größer, als das Protokoll fasst: es zeigt ihre ersten 0 MB, das Diagramm alle "
         "Zeilen."},
    };
    for (const auto& c : cases) {
        Recording recording;
        recording.badLines = c.badLines;
        recording.textCut = c.textCut;
        EXPECT_EQ(reopeningNotice(recording), c.notice);
    }
}

// A recording larger than the log holds is charted whole; its text is cut at a line end.
TEST(ReadRecording, TheRowsDoNotDependOnTheTextsLimit) {
    std::string text = kRecording;
    for (int i = 0; i < 1000; ++i)
        text += "2026-12-23T13:47:00.000Z,2026-12-23T13:48:00.000Z,60000,1,56,0.01\n";
    const Recording recording = parseRecording(text, "r.csv", 1000);
    EXPECT_EQ(recording.rows.size(), 1002u);
    EXPECT_TRUE(recording.textCut);
    EXPECT_LE(recording.text.size(), 1000u);
    EXPECT_EQ(recording.text.back(), '\n');
    EXPECT_EQ(text.compare(0, recording.text.size(), recording.text), 0);
    EXPECT_FALSE(parseRecording(text, "r.csv").textCut);
}

TEST(ChartRecording, BarsStandAtTheMiddleOfTheirIntervalsInLocalTimeAsWideAsThem) {
    testing::TimeZone zone("Europe/Berlin");
    testing::FakeSeries series;
    series.add(1, 1);
    chartRecording(parseRecording(kRecording, "r.csv"), series);
    ASSERT_EQ(series.count(), 2u);
    const double minute = 1.0 / 1440;
    EXPECT_NEAR(series.x(0), k2026_12_23 + (14 * 60 + 45.5) * minute, 1e-9);  // 14:45:30 CET
    EXPECT_NEAR(series.x(1), k2026_12_23 + (14 * 60 + 46.5) * minute, 1e-9);
    EXPECT_EQ(series.ys, (std::vector<double>{0.25, 0.3}));
    EXPECT_NEAR(series.barWidth, minute, 1e-12);
    EXPECT_EQ(series.barWidths.size(), 2u);
    EXPECT_TRUE(series.dateTime);
    EXPECT_EQ(series.format, "hh:mm:ss");  // 120,000 ms summed: below the short labels
}

// A short first row after a reset, a stop's last row, a gap: each bar as wide as its interval.
TEST(ChartRecording, EachBarIsAsWideAsItsOwnInterval) {
    testing::TimeZone zone("UTC");
    const std::string text = std::string(kRecording) +
                             "2026-12-23T13:47:00.000Z,2026-12-23T13:47:20.000Z,60000,3,58,0.03\n";
    testing::FakeSeries series;
    chartRecording(parseRecording(text, "r.csv"), series);
    const double minute = 1.0 / 1440;
    ASSERT_EQ(series.barWidths.size(), 3u);
    EXPECT_NEAR(series.barWidths[0], minute, 1e-12);
    EXPECT_NEAR(series.barWidths[1], minute, 1e-12);
    EXPECT_NEAR(series.barWidths[2], minute / 3, 1e-12);
    EXPECT_NEAR(series.barWidth, minute, 1e-12);  // the typical one lays out the view
}

TEST(ChartRecording, ARunRecordedAndReopenedGivesItsBars) {
    testing::TimeZone zone("UTC");
    testing::TempDir dir;
    int64_t utc = 1'798'033'500'000, monotonic = 0;
    RecordingOptions options;
    options.folder = dir.path().string();
    options.clock = {[&] { return utc; }, [&] { return monotonic; }};
    RunRecording recording(std::move(options));
    recording.start("SIM", 1000);
    for (int32_t pulses : {10, 9, 11}) {
        utc += 1000, monotonic += 1000;
        recording.tick(1000, pulses, 0);
    }
    ASSERT_TRUE(recording.writer().waitWritten(std::chrono::seconds(20)));
    testing::FakeSeries series;
    chartRecording(readRecording(recording.writer().currentPath()), series);
    EXPECT_EQ(series.ys, (std::vector<double>{0.1, 0.09, 0.11}));
}

TEST(ExportBars, DateTimeBarsGiveLocalTimesWithTheirOffsetOthersTheirIndex) {
    testing::TimeZone zone("Europe/Berlin");
    testing::FakeSeries times;
    times.setDateTimeX(true);
    times.add(k2026_12_23 + 0.5, 0.05);          // winter: +01:00
    times.add(k2026_12_23 - 180 + 0.25, 1e-20);  // 2026-06-26 06:00, summer: +02:00
    EXPECT_EQ(exportBars(times),
              "x,y\n"
              "2026-06-26T06:00:00.000+02:00,1e-20\n"
              "2026-12-23T12:00:00.000+01:00,0.05\n");
    testing::FakeSeries values;
    for (double y : {0.12, 0.15, 1.0 / 3}) values.addY(y);
    EXPECT_EQ(exportBars(values), "x,y\n0,0.12\n1,0.15\n2,0.333333333333333\n");
    EXPECT_EQ(exportBars(testing::FakeSeries()), "x,y\n");
}

}  // namespace
}  // namespace vadrel::recording
