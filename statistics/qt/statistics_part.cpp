// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/qt/statistics_part.h"

#include "statistics/qt/statistics_settings.h"
#include "statistics/value_text.h"

namespace vadrel::statistics {

namespace {
constexpr int kBetweenTicksMs = 250;
const QString kStatusAlarmStyle =
    QStringLiteral("color: white; background-color: #c00000; font-weight: bold; padding: 0 4px;");
}  // namespace

StatisticsPart::StatisticsPart(StatisticsPartControls controls)
    : c_(std::move(controls)), statistics_(c_.decimalSeparator) {
    statistics_.model().setSettings(loadStatisticsSettings());
    statisticsAttached_ = c_.run.attach(statistics_);
    refreshAttached_ = c_.run.attach(refresh_);

    alarmLabel_ = new QLabel(c_.statusBar);
    alarmLabel_->setObjectName("alarmLabel");
    alarmLabel_->setAccessibleName("kein Alarm");
    c_.statusBar->addWidget(alarmLabel_, 1);

    betweenTicks_.setParent(this);
    betweenTicks_.setInterval(kBetweenTicksMs);
    connect(&betweenTicks_, &QTimer::timeout, this, [this] { refreshBetween(); });
}

StatisticsPart::~StatisticsPart() = default;

void StatisticsPart::showStatistics() {
    if (!window_) {
        window_ = std::make_unique<StatisticsWindow>(c_.mainWindow);
        window_->showSettings(statistics_.model().settings());
        window_->onSettingsChanged = [this](const StatisticsSettings& s) { settingsChanged(s); };
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    refresh();
    betweenTicks_.start();
}

void StatisticsPart::settingsChanged(const StatisticsSettings& settings) {
    statistics_.model().setSettings(settings);
    saveStatisticsSettings(settings);
    refresh();
    if (onSettingsChanged) onSettingsChanged(settings);
}

void StatisticsPart::refresh() {
    showAlarm();
    if (!window_ || !window_->isVisible()) return;
    window_->showLines(statistics_.model().displayLines());
    window_->showAlarm(statistics_.model().alarms().anyActive());
}

void StatisticsPart::refreshBetween() {
    if (!window_ || !window_->isVisible()) {
        betweenTicks_.stop();
        return;
    }
    if (!c_.run.running()) return;
    Reading reading = statistics_.model().reading();
    reading.elapsedNs += statistics_.sinceLastTickNs();
    // The count since the reset, as the pulse lines number them (it never runs backwards).
    const auto live =
        static_cast<uint64_t>(static_cast<uint32_t>(c_.run.context().values.pulseCount.load()));
    if (live > reading.totalPulses) reading.totalPulses = live;
    window_->showLines(statistics_.model().displayLines(reading));
}

void StatisticsPart::showAlarm() {
    if (!alarmLabel_) return;
    const std::string text = statistics_.model().alarms().text();
    const QString shown = text.empty() ? QString() : "ALARM: " + QString::fromStdString(text);
    if (alarmLabel_->text() == shown) return;
    alarmLabel_->setText(shown);
    alarmLabel_->setStyleSheet(text.empty() ? QString() : kStatusAlarmStyle);
    alarmLabel_->setAccessibleName(text.empty() ? "kein Alarm" : shown);
}

}  // namespace vadrel::statistics
