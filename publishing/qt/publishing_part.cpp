// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/publishing_part.h"

#include "publishing/qt/http_sink_sections.h"
#include "publishing/qt/mqtt_section.h"
#include "publishing/qt/publishing_settings_store.h"

namespace vadrel::publishing {

std::vector<SinkKind> standardSinkKinds() {
    return {mqttSinkKind(), influxSinkKind(), radmonSinkKind(), gmcmapSinkKind(),
            safecastSinkKind()};
}

PublishingPart::PublishingPart(PublishingPartControls controls) : c_(std::move(controls)) {
    if (c_.kinds.empty()) c_.kinds = standardSinkKinds();
    const PublishingSettings settings = loadPublishingSettings();
    OutboxOptions options;
    options.station = stationOf(settings);
    options.recordingsFolder = c_.recordingsFolder;
    options.backlogLimit = std::chrono::hours(24 * settings.backlogDays);
    options.statistics = c_.statistics;
    outbox_ = std::make_unique<Outbox>(std::move(options));

    statusLabel_ = new QLabel(c_.statusBar);
    statusLabel_->setObjectName("Veroeffentlichung");
    statusLabel_->setAccessibleName("Veröffentlichung");
    statusLabel_->setVisible(false);
    c_.statusBar->addPermanentWidget(statusLabel_);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { refreshStatus(); });
    statusTimer_.start(1000);
    applySettings();
}

PublishingPart::~PublishingPart() = default;

void PublishingPart::applySettings() {
    const PublishingSettings settings = loadPublishingSettings();
    const Secrets secrets = Secrets::load(defaultSecretsPath());
    const SinkContext context{settings, stationOf(settings), c_.intervalMs ? c_.intervalMs() : 1000,
                              secrets};
    std::vector<std::unique_ptr<Sink>> sinks;
    QStringList problems;
    for (const SinkKind& kind : c_.kinds) {
        std::string problem;
        if (auto sink = kind.sink(context, problem))
            sinks.push_back(std::move(sink));
        else if (!problem.empty())
            problems << QString::fromStdString(problem);
    }
    if (!secrets.problem().empty()) problems << QString::fromStdString(secrets.problem());
    outbox_->setStation(context.station, std::chrono::hours(24 * settings.backlogDays));
    outbox_->setSinks(std::move(sinks));
    statusLabel_->setToolTip(problems.join("\n"));
    refreshStatus();
}

void PublishingPart::statisticsChanged(const statistics::StatisticsSettings& settings) {
    outbox_->setStatisticsSettings(settings);
}

void PublishingPart::refreshStatus() {
    QStringList parts;
    QStringList problems;
    for (const SinkReport& report : outbox_->reports()) {
        parts << QString::fromStdString(statusLine(report.label, report.status));
        if (!report.status.problem.empty())
            problems << QString::fromStdString(report.label + ": " + report.status.problem);
    }
    statusLabel_->setText(parts.join("  "));
    if (!problems.isEmpty()) statusLabel_->setToolTip(problems.join("\n"));
    statusLabel_->setVisible(!parts.isEmpty());
}

void PublishingPart::showPublishing() {
    if (!dialog_) {
        dialog_ = new PublishingDialog(c_.mainWindow, c_.kinds);
        connect(dialog_, &QDialog::accepted, this, [this] { applySettings(); });
    } else {
        dialog_->load();
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

}  // namespace vadrel::publishing
