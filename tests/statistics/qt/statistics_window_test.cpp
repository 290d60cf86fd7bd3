// SPDX-License-Identifier: GPL-3.0-or-later
// The "Statistik" window on a simulated tube: rates, the chosen tube's dose rate, the alarm in
// the window and the status bar, and the settings kept across starts.
#include <QAccessible>
#include <QApplication>
#include <QMenuBar>
#include <QSettings>

#include "serial/simulated_tube.h"
#include "statistics/qt/statistics_settings.h"
#include "statistics/value_text.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

class StatisticsWindowTest : public SimWindowTest {
  protected:
    void startRun() {
        start({"/PORT=SIM600R"});
        form->eIntervall->setText("1000");
        form->bLogCtl->click();
        ASSERT_EQ(form->bLogCtl->text(), "stopp");
        form->showStatisticsAction->trigger();
        ASSERT_TRUE(window()->isVisible());
    }
    statistics::StatisticsWindow* window() { return form->statistics().window(); }
    const statistics::StatisticsModel& model() { return form->statistics().statistics().model(); }
    QString shown(const QString& label) {
        QLabel* value = window()->valueLabel(label);
        return value ? value->text() : "(no line " + label + ")";
    }
    bool waitForTick(int tick) {
        return processUntil([&] { return values().tickNo >= tick; }, 30000);
    }
    QLabel* statusAlarm() { return form->statistics().alarmLabel(); }
};

TEST_F(StatisticsWindowTest, SixHundredCpmAndTheJ305DoseRateWithANarrowingInterval) {
    startRun();
    window()->tubeBox->setCurrentText("J305");
    EXPECT_DOUBLE_EQ(window()->sensitivityBox->value(), 135);

    ASSERT_TRUE(waitForTick(2)) << "no second tick";
    const auto early = *model().reading().mean;
    ASSERT_TRUE(waitForTick(8)) << "no eighth tick";
    const auto late = *model().reading().mean;
    EXPECT_NEAR(late.cpm, 600, 30);
    EXPECT_LT(late.cpmInterval.upper - late.cpmInterval.lower,
              0.7 * (early.cpmInterval.upper - early.cpmInterval.lower));

    // What the window shows is the reading of the latest tick, in the program's number format.
    const char sep = model().decimalSeparator();
    const statistics::Reading reading = model().reading();
    EXPECT_TRUE(shown("Mittel seit Reset")
                    .startsWith(QString::fromStdString(
                        statistics::formatValue(reading.mean->cpm, 4, sep) + " CPM (95 %: ")))
        << shown("Mittel seit Reset").toStdString();
    const QString dose = shown("Dosisleistung (5 min)");
    EXPECT_TRUE(dose.startsWith(QString::fromStdString(
        statistics::formatValue(reading.moving->cpm / 135, 4, sep) + " µSv/h")))
        << dose.toStdString();
    EXPECT_NEAR(reading.moving->cpm / 135, 600.0 / 135, 0.25);
    EXPECT_TRUE(window()
                    ->valueLabel("Dosisleistung (5 min)")
                    ->accessibleName()
                    .contains("Mikrosievert pro Stunde"));
    EXPECT_TRUE(window()->valueLabel("Impulse gesamt")->accessibleName().endsWith(" Impulse"));
}

TEST_F(StatisticsWindowTest, AlarmShowsRedInBothPlacesUntilCleared) {
    startRun();
    window()->tubeBox->setCurrentText("J305");  // 4.44 µSv/h
    window()->thresholdBox->setValue(3.0);
    window()->thresholdCheck->setChecked(true);
    ASSERT_TRUE(processUntil([&] { return !statusAlarm()->text().isEmpty(); }, 60000))
        << "no alarm within a minute";
    EXPECT_TRUE(statusAlarm()->text().contains("Dosisleistung über der Alarmschwelle 3"));
    EXPECT_TRUE(statusAlarm()->styleSheet().contains("#c00000"));
    EXPECT_TRUE(window()->valueLabel("Alarm")->styleSheet().contains("#c00000"));
    // The status bar's four designed panels come first and stay empty.
    const auto panels = form->StatusBar1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(panels.size(), 5);

    window()->thresholdCheck->setChecked(false);
    ASSERT_TRUE(processUntil([&] { return statusAlarm()->text().isEmpty(); }, 30000))
        << "the alarm stayed after the threshold was switched off";
    EXPECT_EQ(shown("Alarm"), "kein Alarm");
    EXPECT_TRUE(window()->valueLabel("Alarm")->styleSheet().isEmpty());
}

TEST_F(StatisticsWindowTest, SettingsAreKeptAcrossStartsButPortAndIntervalAreNot) {
    start({"/PORT=SIM600R"});
    form->showStatisticsAction->trigger();
    window()->tubeBox->setCurrentText("LND 7317");
    window()->sensitivityBox->setValue(240.5);  // typed over the preset: the user's own
    window()->windowBox->setCurrentIndex(window()->windowBox->findData(10));
    window()->thresholdBox->setValue(0.75);
    window()->thresholdCheck->setChecked(true);
    EXPECT_EQ(window()->tubeBox->currentText(), "eigene Werte");
    form->eIntervall->setText("5000");
    form.reset();

    start();
    const statistics::StatisticsSettings kept = model().settings();
    EXPECT_EQ(kept.tube.name, "eigene Werte");
    EXPECT_DOUBLE_EQ(kept.tube.cpmPerMicroSievertPerHour, 240.5);
    EXPECT_DOUBLE_EQ(kept.tube.deadTimeMicroseconds, 40);
    EXPECT_EQ(kept.windowMinutes, 10);
    ASSERT_TRUE(kept.thresholdMicroSvPerHour);
    EXPECT_DOUBLE_EQ(*kept.thresholdMicroSvPerHour, 0.75);
    form->showStatisticsAction->trigger();
    EXPECT_EQ(window()->tubeBox->currentText(), "eigene Werte");
    EXPECT_EQ(window()->windowBox->currentData().toInt(), 10);
    EXPECT_EQ(form->eIntervall->text(), "21500");
    EXPECT_EQ(form->eCOM->text(), "1");
    for (const QString& key :
         QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).allKeys())
        EXPECT_TRUE(key.startsWith("Statistik/")) << key.toStdString();
}

TEST_F(StatisticsWindowTest, BadStoredValuesFallBackToTheDefaults) {
    {
        QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
        settings.setValue("Statistik/tube", "no such tube");
        settings.setValue("Statistik/sensitivity", "-3");
        settings.setValue("Statistik/windowMinutes", 7);
        settings.setValue("Statistik/thresholdMicroSvPerHour", "abc");
    }
    const statistics::StatisticsSettings loaded = statistics::loadStatisticsSettings();
    EXPECT_EQ(loaded.tube.name, "SBM-20");
    EXPECT_DOUBLE_EQ(loaded.tube.cpmPerMicroSievertPerHour, 174);
    EXPECT_EQ(loaded.windowMinutes, 5);
    EXPECT_FALSE(loaded.thresholdMicroSvPerHour);
}

// A screen reader meets a window; its longest texts (a saturated tube, three alarms at once)
// fit without clipping; its place and size are there again at the next start.
TEST_F(StatisticsWindowTest, AWindowForScreenReadersThatFitsItsTextsAndKeepsItsGeometry) {
    start();
    form->showStatisticsAction->trigger();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);

    statistics::StatisticsModel longest(',');
    statistics::StatisticsSettings settings;
    settings.tube = *statistics::findPreset("J305");
    settings.thresholdMicroSvPerHour = 1;
    longest.setSettings(settings);
    for (int i = 0; i < 60; ++i) longest.addTick(7000, 1'000'000'000);
    for (int i = 0; i < 4; ++i) longest.addTick(0, 1'000'000'000);
    settings.tube = *statistics::findPreset("SBM-20");
    longest.setSettings(settings);
    window()->showLines(longest.displayLines());
    QApplication::processEvents();
    ASSERT_TRUE(window()->valueLabel("Alarm"));
    ASSERT_NE(window()->valueLabel("Alarm")->text().count(";"), 0);
    for (QLabel* value : window()->findChildren<QLabel*>()) {
        if (!value->wordWrap()) continue;
        SCOPED_TRACE(value->objectName().toStdString());
        EXPECT_GE(value->height(), value->heightForWidth(value->width()));
        const QRect inWindow(value->mapTo(window(), QPoint(0, 0)), value->size());
        EXPECT_TRUE(window()->rect().contains(inWindow));
    }

    window()->resize(1000, 900);
    window()->close();
    form.reset();
    start();
    form->showStatisticsAction->trigger();
    EXPECT_EQ(window()->size(), QSize(1000, 900));
}

TEST_F(StatisticsWindowTest, MessungMenuFollowsRs232) {
    start();
    QStringList titles;
    for (QAction* action : form->menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"&Datei", "&RS232", "&Messung"}));
    EXPECT_EQ(form->showStatisticsAction->text(), "&Statistik...");
    form->showStatisticsAction->trigger();
    EXPECT_EQ(window()->windowTitle(), "Statistik");
    EXPECT_FALSE(window()->isModal());
}

}  // namespace
}  // namespace vadrel::testing
