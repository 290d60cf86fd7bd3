// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MQTT tab of "Veröffentlichen": broker, user, password (kept in the secrets file), CA file,
// Home Assistant discovery, topic prefix, and a connection test that runs on a thread of its own.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "publishing/qt/sink_section.h"

namespace vadrel::publishing {

class MqttSection final : public SinkSection {
    Q_OBJECT
  public:
    explicit MqttSection(QWidget* parent);
    ~MqttSection() override;  // waits for a test still running (bounded by its time-out)

    QString title() const override { return "MQTT"; }
    void load() override;
    QString save() override;

    // "Verbindung testen": the result arrives in testResult.
    void testConnection();

    QCheckBox* enabledBox;
    QLineEdit* brokerEdit;
    QLineEdit* userEdit;
    QLineEdit* passwordEdit;
    QLineEdit* caFileEdit;
    QPushButton* caFileButton;
    QCheckBox* discoveryBox;
    QLineEdit* discoveryPrefixEdit;
    QLineEdit* topicPrefixEdit;
    QPushButton* testButton;
    QLabel* testResult;

  signals:
    void testFinished(const QString& result);

  private:
    MqttSettings fields() const;
    std::thread test_;
};

// MQTT as a sink of the window.
SinkKind mqttSinkKind();

}  // namespace vadrel::publishing
