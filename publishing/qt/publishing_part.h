// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Publishing in the main window: the outbox that the recording's durable rows feed, its sinks
// made from the kept settings (again after "Veröffentlichen..." is confirmed), and a field of
// its own in the status bar ("MQTT: verbunden").
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "publishing/outbox.h"
#include "publishing/qt/publishing_dialog.h"
#include "publishing/qt/sink_section.h"
#include "statistics/statistics_model.h"

namespace vadrel::publishing {

struct PublishingPartControls {
    QWidget* mainWindow;
    QStatusBar* statusBar;
    std::string recordingsFolder;
    statistics::StatisticsSettings statistics;  // as kept; later changes through the setter
    std::function<int32_t()> intervalMs;        // the interval field's value, for new sinks
    // The sinks the window offers, each a tab of the dialog; empty: the standard ones.
    std::vector<SinkKind> kinds;
};

// The sinks every window offers: MQTT, the time-series store, the three maps.
std::vector<SinkKind> standardSinkKinds();

class PublishingPart : public QObject {
    Q_OBJECT
  public:
    explicit PublishingPart(PublishingPartControls controls);
    ~PublishingPart() override;

    // "Messung" → "Veröffentlichen...": the dialog; OK makes the sinks anew.
    void showPublishing();
    // From the recording writer's thread.
    void rowDurable(const recording::DurableRow& row) { outbox_->rowDurable(row); }
    void statisticsChanged(const statistics::StatisticsSettings& settings);
    // The sinks from the kept settings (also at start).
    void applySettings();

    Outbox& outbox() { return *outbox_; }
    QLabel* statusLabel() { return statusLabel_; }
    PublishingDialog* dialog() { return dialog_; }
    void refreshStatus();

  private:
    PublishingPartControls c_;
    std::unique_ptr<Outbox> outbox_;
    QPointer<QLabel> statusLabel_;
    QPointer<PublishingDialog> dialog_;
    QTimer statusTimer_;
};

}  // namespace vadrel::publishing
