// SPDX-License-Identifier: GPL-3.0-or-later
// What the statistics say: the reading for a chosen tube, the display lines and their spoken
// form, and the numbers' texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "statistics/statistics_model.h"
#include "statistics/value_text.h"

namespace vadrel::statistics {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

const DisplayLine& line(const std::vector<DisplayLine>& lines, const std::string& label) {
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](const DisplayLine& l) { return l.label == label; });
    if (it == lines.end()) throw std::runtime_error("no line " + label);
    return *it;
}

StatisticsModel modelWith(const char* tube, int windowMinutes = 5) {
    StatisticsModel model(',');
    StatisticsSettings settings;
    settings.tube = *findPreset(tube);
    settings.windowMinutes = windowMinutes;
    model.setSettings(settings);
    return model;
}

TEST(StatisticsModel, SixHundredCpmOnAJ305) {
    StatisticsModel model = modelWith("J305");
    for (int i = 0; i < 60; ++i) model.addTick(10, kSecond);
    const Reading r = model.reading();
    EXPECT_DOUBLE_EQ(r.moving->cpm, 600.0);
    EXPECT_NEAR(r.movingDoseRate->lower, r.moving->cpmInterval.lower / 135, 1e-12);
    // A minute at 600 CPM is 600 counts: 600 / 135 / 60 µSv.
    EXPECT_NEAR(r.doseMicroSievert, 600.0 / 135 / 60, 1e-12);
    const auto lines = model.displayLines(r);
    EXPECT_EQ(line(lines, "Messdauer").value, "0:01:00");
    EXPECT_EQ(line(lines, "Impulse gesamt").value, "600");
    EXPECT_EQ(line(lines, "Letztes Intervall").value, "600,0 CPM");
    EXPECT_EQ(line(lines, "Mittel seit Reset").value, "600,0 CPM (95 %: 552,9 … 650,0)");
    EXPECT_EQ(line(lines, "Dosisleistung (5 min)").value.rfind("4,444 µSv/h (95 %: ", 0), 0u);
    EXPECT_EQ(line(lines, "Totzeitkorrigiert").value, "keine Korrektur (Totzeit 0 µs)");
    EXPECT_EQ(line(lines, "Dosis seit Reset").value, "0,07407 µSv");
    EXPECT_EQ(line(lines, "Alarm").value, "kein Alarm");
    EXPECT_EQ(line(lines, "Dosisleistung (5 min)").accessible.substr(0, 55),
              "Dosisleistung (5 min): 4,444 Mikrosievert pro Stunde, 9");
    for (const DisplayLine& l : lines) EXPECT_EQ(l.accessible.rfind(l.label + ": ", 0), 0u);
}

TEST(StatisticsModel, BeforeTheFirstTickNothingIsMadeUp) {
    const auto lines = modelWith("SBM-20").displayLines();
    EXPECT_EQ(line(lines, "Mittel seit Reset").value, "–");
    EXPECT_EQ(line(lines, "Mittel seit Reset").accessible, "Mittel seit Reset: noch kein Wert");
    EXPECT_EQ(line(lines, "Totzeitkorrigiert").value, "–");
}

TEST(StatisticsModel, DeadTimeCorrectionIsSaidPlainlyWhenItMatters) {
    struct Case {
        uint64_t perSecond;
        std::string corrected;  // the line's start
        bool notable;
    };
    // SBM-20: 190 µs.
    for (const Case& c : {Case{10, "601,1 CPM, 3,455 µSv/h (+0,1904 %", false},
                          Case{1000, "74074 CPM, 425,7 µSv/h (+23,46 %", true},
                          Case{6000, "nicht möglich: Zählrohr gesättigt", true}}) {
        StatisticsModel model = modelWith("SBM-20", 1);
        for (int i = 0; i < 60; ++i) model.addTick(c.perSecond, kSecond);
        const auto lines = model.displayLines();
        EXPECT_EQ(line(lines, "Totzeitkorrigiert").value.substr(0, c.corrected.size()),
                  c.corrected);
        EXPECT_EQ(line(lines, "Hinweis").value != "–", c.notable) << c.perSecond;
    }
}

// With a large dead-time correction the dose-rate lines show the corrected figures, as the alarm
// judges them, and both say so: an alarm "above 400" beside a line of 345 would contradict.
TEST(StatisticsModel, DoseRateLinesAndTheAlarmUseTheSameCorrectedFigures) {
    StatisticsModel model = modelWith("SBM-20", 1);
    StatisticsSettings settings = model.settings();
    settings.thresholdMicroSvPerHour = 400;
    model.setSettings(settings);
    // 60,000 CPM counted: 344.8 µSv/h as counted, 425.7 corrected for 190 µs.
    for (int i = 0; i < 60; ++i) model.addTick(1000, kSecond);
    const Reading r = model.reading();
    ASSERT_TRUE(r.movingDoseRate);
    EXPECT_GT(r.movingDoseRate->lower, 400);
    EXPECT_NE(r.alarmText.find("über der Alarmschwelle 400 µSv/h (totzeitkorrigiert)"),
              std::string::npos)
        << r.alarmText;
    const auto lines = model.displayLines(r);
    EXPECT_EQ(line(lines, "Dosisleistung (1 min, totzeitkorrigiert)").value.rfind("425,7 µSv/h", 0),
              0u);
    EXPECT_EQ(
        line(lines, "Dosisleistung seit Reset (totzeitkorrigiert)").value.rfind("425,7 µSv/h", 0),
        0u);
    // Saturated: no figure, said in words.
    for (int i = 0; i < 60; ++i) model.addTick(6000, kSecond);
    EXPECT_EQ(line(model.displayLines(), "Dosisleistung (1 min, totzeitkorrigiert)").value,
              "nicht möglich: Zählrohr gesättigt");
}

TEST(StatisticsModel, ChangingTheWindowOrTubeAppliesToTheSameTicks) {
    StatisticsModel model = modelWith("J305", 1);
    for (int i = 0; i < 240; ++i) model.addTick(i < 120 ? 20 : 10, kSecond);
    EXPECT_DOUBLE_EQ(model.reading().moving->cpm, 600.0);
    StatisticsSettings settings = model.settings();
    settings.windowMinutes = 60;
    settings.tube = {"eigene Werte", 300, 0};
    model.setSettings(settings);
    EXPECT_DOUBLE_EQ(model.reading().moving->cpm, 900.0);
    EXPECT_EQ(line(model.displayLines(), "Dosisleistung (60 min)").value.rfind("3,000 µSv/h", 0),
              0u);
}

TEST(ValueText, Formats) {
    EXPECT_EQ(formatValue(600, 4, ','), "600,0");
    EXPECT_EQ(formatValue(4.44444, 4, ','), "4,444");
    EXPECT_EQ(formatValue(0.0253, 4, '.'), "0.02530");
    EXPECT_EQ(formatValue(123456, 4, ','), "123456");
    EXPECT_EQ(formatValue(0, 4, ','), "0,000");
    EXPECT_EQ(formatValue(-0.00001, 4, ','), "-0,000010");
    EXPECT_EQ(formatValue(-1e-9, 4, ','), "0,000000");
    EXPECT_EQ(formatTrimmed(0.25, 6, ','), "0,25");
    EXPECT_EQ(formatTrimmed(4, 6, ','), "4");
    EXPECT_EQ(formatDuration(0), "0:00:00");
    EXPECT_EQ(formatDuration(int64_t{30} * 86400 * kSecond + 61 * kSecond), "720:01:01");
}

}  // namespace
}  // namespace vadrel::statistics
