// SPDX-License-Identifier: GPL-3.0-or-later
// The dose-rate alarm's hysteresis and the tube watchdog, on the simulated tube's own pulse
// schedule driven by a fake clock: hours of ticks in milliseconds.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "serial/pulse_schedule.h"
#include "statistics/measurement_statistics.h"

namespace vadrel::statistics {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A tube on a fake clock, ticked into the statistics like the interval timer ticks.
class TubeRun {
  public:
    TubeRun(double ratePerMinute, bool regular, int64_t tickNs, uint64_t seed = 16)
        : schedule_(ratePerMinute, regular, seed),
          tickNs_(tickNs),
          statistics_(',', [this] { return now_; }) {
        writerAttached_ = statistics_.attach(writer_);
        schedule_.start(now_);
        statistics_.measurementReset();
    }
    void setTube(const char* name, std::optional<double> threshold, int windowMinutes = 5) {
        StatisticsSettings settings;
        settings.tube = *findPreset(name);
        settings.thresholdMicroSvPerHour = threshold;
        settings.windowMinutes = windowMinutes;
        statistics_.model().setSettings(settings);
    }
    // One interval: the rising edges due in it.
    uint64_t tick() {
        now_ += tickNs_;
        uint64_t pulses = 0;
        while (const auto edge = schedule_.next()) {
            if (edge->due > now_) break;
            if (edge->rising) ++pulses;
            schedule_.pop();
        }
        statistics_.tickReported({.pulses = static_cast<int32_t>(pulses)});
        return pulses;
    }
    // Ticks until `done` or `seconds` of tube time have passed; the seconds it took, or empty.
    template <typename Done>
    std::optional<double> tickUntil(Done done, double seconds) {
        const int64_t start = now_;
        while (now_ - start < static_cast<int64_t>(seconds * 1e9)) {
            tick();
            if (done()) return static_cast<double>(now_ - start) * 1e-9;
        }
        return std::nullopt;
    }
    void stopTube() { schedule_.stop(); }
    void startTube() { schedule_.start(now_); }
    bool active(AlarmKind kind) const { return statistics_.model().alarms().active(kind); }

    std::vector<std::string> lines;

  private:
    serial::PulseSchedule schedule_;
    int64_t tickNs_;
    int64_t now_ = 1000 * kSecond;
    MeasurementStatistics statistics_;
    AlarmLineWriter writer_{[this](const std::string& line) { lines.push_back(line); }};
    Attachment writerAttached_;
};

TEST(DoseRateAlarm, ThresholdBelowTheRateRaisesWithinAMinuteAndAboveItNever) {
    // 600 CPM regular on a J305 (135 CPM per µSv/h): 4.44 µSv/h.
    struct Case {
        double threshold;
        bool raised;
    };
    for (const Case& c : {Case{3.5, true}, Case{4.0, true}, Case{5.0, false}, Case{6.0, false}}) {
        TubeRun run(600, true, kSecond);
        run.setTube("J305", c.threshold);
        const auto after = run.tickUntil([&] { return run.active(AlarmKind::doseRate); }, 3600);
        EXPECT_EQ(after.has_value(), c.raised) << "threshold " << c.threshold;
        if (c.raised) {
            EXPECT_LE(*after, 60.0) << "threshold " << c.threshold;
        }
    }
}

TEST(DoseRateAlarm, PoissonTubeNearTheThresholdDoesNotFlap) {
    // SIM60 on a J305: 0.444 µSv/h. With 10 % margin either side the bounds never cross over
    // an hour of random pulses, once settled.
    TubeRun below(60, false, kSecond);
    below.setTube("J305", 0.40);
    ASSERT_TRUE(below.tickUntil([&] { return below.active(AlarmKind::doseRate); }, 900));
    EXPECT_FALSE(below.tickUntil([&] { return !below.active(AlarmKind::doseRate); }, 3600));

    TubeRun above(60, false, kSecond);
    above.setTube("J305", 0.49);
    EXPECT_FALSE(above.tickUntil([&] { return above.active(AlarmKind::doseRate); }, 3600));
    EXPECT_TRUE(above.lines.empty());
}

TEST(DoseRateAlarm, ClearsOnlyWhenTheUpperBoundFallsBelow) {
    MeasurementStatistics statistics(',', [] { return int64_t{0}; });
    StatisticsSettings settings;
    settings.tube = *findPreset("J305");
    settings.thresholdMicroSvPerHour = 1.0;  // 135 CPM
    settings.windowMinutes = 1;
    statistics.model().setSettings(settings);
    const auto& alarms = statistics.model().alarms();
    auto tick = [&](uint64_t pulses) { return statistics.model().addTick(pulses, 10 * kSecond); };
    // One burst of 40 pulses in ten seconds (240 CPM) among quiet intervals: not raised.
    for (int i = 0; i < 6; ++i) tick(20);  // 120 CPM
    EXPECT_FALSE(alarms.active(AlarmKind::doseRate));
    tick(40);
    EXPECT_FALSE(alarms.active(AlarmKind::doseRate));
    // A sustained 300 CPM raises it.
    for (int i = 0; i < 6; ++i) tick(50);
    ASSERT_TRUE(alarms.active(AlarmKind::doseRate));
    // Back to exactly the threshold: the interval straddles it, the alarm stays.
    for (int i = 0; i < 30; ++i) tick(22);  // 132 CPM, the upper bound above 135
    EXPECT_TRUE(alarms.active(AlarmKind::doseRate));
    // Well below: cleared, and the change says which threshold it was.
    std::vector<AlarmChange> changes;
    for (int i = 0; i < 6 && changes.empty(); ++i) changes = tick(5);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].raised);
    EXPECT_EQ(changes[0].text, "Dosisleistung über der Alarmschwelle 1 µSv/h");
    EXPECT_FALSE(alarms.active(AlarmKind::doseRate));
}

// The warning is judged against the rate before the silence: the hours of silence that follow
// never make the silence look likely again, so it stays until pulses return.
TEST(Watchdog, TubeThatStopsIsReportedUntilPulsesReturn) {
    struct Case {
        double cpm;
        bool regular;
        int64_t tickNs;
        double runSeconds;
        double raisedWithin;  // seconds of silence
    };
    // exp(-25/60 t) < 1e-6 needs t > 33 s: the second empty interval of 21.5 s. At 600 CPM the
    // first empty second does it.
    for (const Case& c : {Case{25, false, 21'500'000'000, 3600, 2 * 21.5 + 1e-9},
                          Case{600, true, kSecond, 7200, 2 + 1e-9}}) {
        SCOPED_TRACE(c.cpm);
        TubeRun run(c.cpm, c.regular, c.tickNs);
        run.setTube("SBM-20", std::nullopt);
        EXPECT_FALSE(run.tickUntil([&] { return run.active(AlarmKind::noPulses); }, c.runSeconds));
        run.stopTube();
        const auto after = run.tickUntil([&] { return run.active(AlarmKind::noPulses); }, 600);
        ASSERT_TRUE(after);
        EXPECT_LE(*after, c.raisedWithin);
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].substr(run.lines[0].find(']')),
                  "] Alarm: keine Impulse: Zählrohr, Hochspannung oder Kabel prüfen");
        // Three hours without a pulse: still raised.
        EXPECT_FALSE(run.tickUntil([&] { return !run.active(AlarmKind::noPulses); }, 3 * 3600));
        run.startTube();
        ASSERT_TRUE(run.tickUntil([&] { return !run.active(AlarmKind::noPulses); }, 600));
        EXPECT_EQ(run.lines.back().substr(run.lines.back().find(']')),
                  "] Alarm beendet: keine Impulse: Zählrohr, Hochspannung oder Kabel prüfen");
        EXPECT_EQ(run.lines.size(), 2u);
    }
}

// A few pulses are weak evidence of a rate: three in the first minute and then quiet is no
// fault for many minutes, but a tube that stays silent for hours is reported all the same.
TEST(Watchdog, FewPulsesAreWeakEvidenceButHoursOfSilenceAreNot) {
    MeasurementStatistics statistics(',', [] { return int64_t{0}; });
    auto& model = statistics.model();
    model.addTick(3, 60 * kSecond);
    int silentSeconds = 0;
    while (!model.alarms().active(AlarmKind::noPulses) && silentSeconds < 6 * 3600) {
        model.addTick(0, kSecond);
        ++silentSeconds;
    }
    // (60 / (60 + t))^4 < 1e-6 from t = 1837 s on; exp(-3/60 t) would say it after 277 s.
    EXPECT_GT(silentSeconds, 1800);
    EXPECT_LT(silentSeconds, 1900);
    EXPECT_NEAR(silenceProbability(3, 60, 1837), 1e-6, 1e-8);
    // Many pulses: the plain Poisson figure.
    EXPECT_NEAR(silenceProbability(100000, 10000, 1), std::exp(-10.0), 1e-5);
    EXPECT_EQ(silenceProbability(0, 60, 1e9), 1);
}

TEST(Watchdog, RateNearSaturationIsReported) {
    MeasurementStatistics statistics(',', [] { return int64_t{0}; });
    StatisticsSettings settings;
    settings.tube = *findPreset("SBM-20");  // 190 µs
    statistics.model().setSettings(settings);
    auto& model = statistics.model();
    model.addTick(2000, kSecond);  // dead 38 % of the time
    EXPECT_FALSE(model.alarms().active(AlarmKind::saturation));
    const auto changes = model.addTick(3000, kSecond);  // 57 %
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].raised);
    EXPECT_EQ(changes[0].text, kSaturationText);
    EXPECT_EQ(model.reading().alarmText, kSaturationText);
    model.addTick(100, kSecond);
    EXPECT_FALSE(model.alarms().active(AlarmKind::saturation));
}

// Tubes without a published dead time are warned of with a generic one, and the warning says so.
TEST(Watchdog, TubesWithoutADeadTimeAreWarnedOfWithAGenericOne) {
    for (const char* tube : {"J305", "M4011", "SI-29BG"}) {
        SCOPED_TRACE(tube);
        MeasurementStatistics statistics(',', [] { return int64_t{0}; });
        StatisticsSettings settings;
        settings.tube = *findPreset(tube);
        statistics.model().setSettings(settings);
        auto& model = statistics.model();
        model.addTick(3000, kSecond);  // 180,000 CPM: dead 30 % of the time at 100 µs
        EXPECT_FALSE(model.alarms().active(AlarmKind::saturation));
        const auto changes = model.addTick(6400, kSecond);  // 384,000 CPM
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_TRUE(changes[0].raised);
        EXPECT_EQ(changes[0].text, std::string(kSaturationText) + kGenericDeadTimeNote);
        EXPECT_NE(model.reading().alarmText.find("allgemeine Totzeit von 100 µs"),
                  std::string::npos);
    }
}

TEST(AlarmLines, ResetClearsAlarmsWithoutALineAndChangesCarryTheMeasurementsLength) {
    int64_t now = 0;
    MeasurementStatistics statistics(',', [&] { return now; });
    std::vector<std::string> lines;
    AlarmLineWriter writer([&](const std::string& line) { lines.push_back(line); });
    const Attachment attached = statistics.attach(writer);
    StatisticsSettings settings;
    settings.tube = *findPreset("J305");
    settings.thresholdMicroSvPerHour = 0.25;
    statistics.model().setSettings(settings);
    statistics.measurementReset();
    for (int i = 1; i <= 3725; ++i) {
        now += kSecond;
        statistics.tickReported({.tickNo = i, .pulses = 10});
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 7), "[0:00:0");  // raised within seconds at 600 CPM
    EXPECT_EQ(lines[0].substr(lines[0].find(']')),
              "] Alarm: Dosisleistung über der Alarmschwelle 0,25 µSv/h");
    statistics.measurementReset();
    EXPECT_FALSE(statistics.model().alarms().anyActive());
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(alarmChangeLine({AlarmKind::noPulses, false, kNoPulsesText}, 3725 * kSecond),
              "[1:02:05] Alarm beendet: keine Impulse: Zählrohr, Hochspannung oder Kabel prüfen");
}

// A late tick says how long ago its interval ended: the rate is taken over the interval, not
// up to the moment the tick came.
TEST(MeasurementStatisticsTiming, ALateTickTimesItsIntervalToWhereItEnded) {
    int64_t now = 0;
    MeasurementStatistics statistics(',', [&now] { return now; });
    statistics.measurementReset();
    now = 1021 * kSecond / 1000;  // 21 ms late
    statistics.tickReported({.tickNo = 1, .pulses = 10, .endedNsAgo = 21 * kSecond / 1000});
    now = 2010 * kSecond / 1000;
    statistics.tickReported({.tickNo = 2, .pulses = 10, .endedNsAgo = 10 * kSecond / 1000});
    const Reading reading = statistics.model().reading();
    EXPECT_EQ(reading.elapsedNs, 2 * kSecond);
    ASSERT_TRUE(reading.lastInterval);
    EXPECT_DOUBLE_EQ(reading.lastInterval->cpm, 600);
}

}  // namespace
}  // namespace vadrel::statistics
