// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One sink's part of the "Veröffentlichen..." window: a checkable group (on/off) with its
// fields. The same small form serves each sink (newInfluxSettingsWidget and the others set its
// fields). Secrets are typed masked, never shown again, and go to the secrets file (0600), not to
// the settings file; an empty secret field keeps what is stored.
#include <QGroupBox>
#include <QString>
#include <string>
#include <vector>

#include "publishing/secrets.h"
#include "publishing/sink_config.h"

class QLineEdit;

namespace vadrel::publishing {

class SinkSettingsWidget : public QGroupBox {
    Q_OBJECT

  public:
    enum class Kind { text, secret };
    struct Field {
        QString key;    // "influx.writeUrl" (a setting) or the secrets file's key ("influx.token")
        QString label;  // German, with an accelerator
        Kind kind = Kind::text;
        QString placeholder;
    };
    // `sink` is the settings' prefix: "influx", "radmon", "gmcmap", "safecast".
    SinkSettingsWidget(const QString& title, QString sink, std::vector<Field> fields,
                       QWidget* parent = nullptr);

    // The fields from `configs` and, for secrets, only whether one is stored.
    void load(const SinkConfigs& configs, const Secrets& secrets);
    // What is wrong with the fields (German), empty when they can be kept.
    QString check() const;
    // Into `configs` and `secretValues` (a changed secret only).
    void store(SinkConfigs& configs, std::map<std::string, std::string>& secretValues) const;
    QLineEdit* field(const QString& key) const;

  private:
    QString sink_;
    std::vector<Field> fields_;
    std::vector<QLineEdit*> edits_;
};

SinkSettingsWidget* newInfluxSettingsWidget(QWidget* parent = nullptr);
SinkSettingsWidget* newRadmonSettingsWidget(QWidget* parent = nullptr);
SinkSettingsWidget* newGmcmapSettingsWidget(QWidget* parent = nullptr);
SinkSettingsWidget* newSafecastSettingsWidget(QWidget* parent = nullptr);

// The four forms in one page, for the "Veröffentlichen..." window to host beside its MQTT part:
// load() when it opens, save() when it is accepted (a non-empty text: show it, keep the window).
class SinkSettingsPage : public QWidget {
    Q_OBJECT

  public:
    explicit SinkSettingsPage(QWidget* parent = nullptr);
    void load(const std::string& secretsPath = defaultSecretsPath());
    QString save(const std::string& secretsPath = defaultSecretsPath());
    const std::vector<SinkSettingsWidget*>& forms() const { return forms_; }

  private:
    std::vector<SinkSettingsWidget*> forms_;
};

// Loads every widget from the settings file and the secrets file at `secretsPath`.
void loadSinkSettings(const std::vector<SinkSettingsWidget*>& widgets,
                      const std::string& secretsPath);
// Checks every widget, then saves the settings and the changed secrets (0600); an empty text or
// what stopped it (German).
QString saveSinkSettings(const std::vector<SinkSettingsWidget*>& widgets,
                         const std::string& secretsPath);

}  // namespace vadrel::publishing
