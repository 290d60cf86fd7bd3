// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The statistics in the main window: they hear the measurement's ticks, keep their settings,
// show the "Statistik" window on request and an alarm in the status bar until it is cleared.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <memory>

#include "acquisition/qt/measurement_run.h"
#include "statistics/measurement_statistics.h"
#include "statistics/qt/statistics_window.h"

namespace vadrel::statistics {

struct StatisticsPartControls {
    QWidget* mainWindow;
    QStatusBar* statusBar;
    // The run they follow: its resets and ticks, whether it runs (the time counts on), and its
    // pulseCount, read between ticks.
    acquisition::MeasurementRun& run;
    char decimalSeparator;
};

class StatisticsPart : public QObject {
    Q_OBJECT
  public:
    explicit StatisticsPart(StatisticsPartControls controls);
    ~StatisticsPart() override;

    // "Messung" → "Statistik...": shows the window and brings it to the front.
    void showStatistics();

    MeasurementStatistics& statistics() { return statistics_; }
    StatisticsWindow* window() { return window_.get(); }
    QLabel* alarmLabel() { return alarmLabel_; }
    // After the user changed the settings (they are kept already).
    std::function<void(const StatisticsSettings&)> onSettingsChanged;

  private:
    void settingsChanged(const StatisticsSettings& settings);
    void refresh();         // at a tick or reset: everything
    void refreshBetween();  // between ticks: the time and the count so far
    void showAlarm();

    // After the statistics have taken a reset or tick: shows it.
    struct Refresh final : acquisition::RunObserver {
        explicit Refresh(StatisticsPart& part) : part(part) {}
        void measurementReset() override { part.refresh(); }
        void tickReported(const acquisition::TickReport&) override { part.refresh(); }
        StatisticsPart& part;
    };

    StatisticsPartControls c_;
    MeasurementStatistics statistics_;
    Refresh refresh_{*this};
    Attachment statisticsAttached_;
    Attachment refreshAttached_;
    std::unique_ptr<StatisticsWindow> window_;
    QPointer<QLabel> alarmLabel_;
    QTimer betweenTicks_;
};

}  // namespace vadrel::statistics
