// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/sink_settings_widget.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

#include "publishing/influx_sink.h"
#include "publishing/qt/sink_settings.h"

namespace vadrel::publishing {

namespace {

bool* enabledOf(SinkConfigs& c, const QString& sink) {
    if (sink == "influx") return &c.influx.enabled;
    if (sink == "radmon") return &c.radmon.enabled;
    if (sink == "gmcmap") return &c.gmcmap.enabled;
    return &c.safecast.enabled;
}

std::string* textOf(SinkConfigs& c, const QString& key) {
    if (key == "influx.writeUrl") return &c.influx.writeUrl;
    if (key == "influx.user") return &c.influx.user;
    if (key == "influx.caFile") return &c.influx.caFile;
    if (key == "radmon.user") return &c.radmon.user;
    if (key == "gmcmap.accountId") return &c.gmcmap.accountId;
    if (key == "gmcmap.deviceId") return &c.gmcmap.deviceId;
    if (key == "safecast.deviceId") return &c.safecast.deviceId;
    return nullptr;
}

std::optional<double>* coordinateOf(SinkConfigs& c, const QString& key, double& limit) {
    limit = key == "safecast.latitude" ? 90 : 180;
    if (key == "safecast.latitude") return &c.safecast.latitude;
    if (key == "safecast.longitude") return &c.safecast.longitude;
    return nullptr;
}

QString coordinateText(const std::optional<double>& value) {
    return value ? QString::number(*value, 'g', 10) : QString();
}

}  // namespace

SinkSettingsWidget::SinkSettingsWidget(const QString& title, QString sink,
                                       std::vector<Field> fields, QWidget* parent)
    : QGroupBox(title, parent), sink_(std::move(sink)), fields_(std::move(fields)) {
    setCheckable(true);
    setChecked(false);
    setAccessibleName(title);
    auto* form = new QFormLayout(this);
    for (const auto& f : fields_) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(f.key);
        edit->setPlaceholderText(f.placeholder);
        if (f.kind == Kind::secret) edit->setEchoMode(QLineEdit::Password);
        auto* label = new QLabel(f.label, this);
        label->setBuddy(edit);
        edit->setAccessibleName(QString(f.label).remove('&').remove(':'));
        form->addRow(label, edit);
        edits_.push_back(edit);
    }
}

QLineEdit* SinkSettingsWidget::field(const QString& key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key == key) return edits_[i];
    return nullptr;
}

void SinkSettingsWidget::load(const SinkConfigs& configs, const Secrets& secrets) {
    SinkConfigs copy = configs;
    setChecked(*enabledOf(copy, sink_));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        double limit = 0;
        if (f.kind == Kind::secret) {
            edits_[i]->clear();
            const bool stored = secrets.value(f.key.toStdString()).has_value();
            edits_[i]->setPlaceholderText(
                stored ? QStringLiteral("(gespeichert, leer lassen zum Behalten)") : f.placeholder);
        } else if (std::string* text = textOf(copy, f.key)) {
            edits_[i]->setText(QString::fromStdString(*text));
        } else if (auto* value = coordinateOf(copy, f.key, limit)) {
            edits_[i]->setText(coordinateText(*value));
        }
    }
}

QString SinkSettingsWidget::check() const {
    if (!isChecked()) return {};
    SinkConfigs scratch;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        const std::string text = edits_[i]->text().trimmed().toStdString();
        double limit = 0;
        if (coordinateOf(scratch, f.key, limit) && !parseCoordinate(text, limit))
            return title() + ": " + QString(f.label).remove('&').remove(':') +
                   " muss eine Zahl zwischen " + QString::number(-limit) + " und " +
                   QString::number(limit) + " sein.";
        if (f.key == "influx.writeUrl") {
            InfluxUrl url = parseInfluxWriteUrl(text);
            if (!url.ok) return title() + ": " + QString::fromStdString(url.problem);
        }
    }
    return {};
}

void SinkSettingsWidget::store(SinkConfigs& configs,
                               std::map<std::string, std::string>& secretValues) const {
    *enabledOf(configs, sink_) = isChecked();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        const std::string text = edits_[i]->text().trimmed().toStdString();
        double limit = 0;
        if (f.kind == Kind::secret) {
            if (!edits_[i]->text().isEmpty())
                secretValues[f.key.toStdString()] = edits_[i]->text().toStdString();
        } else if (std::string* member = textOf(configs, f.key)) {
            *member = text;
        } else if (auto* value = coordinateOf(configs, f.key, limit)) {
            *value = parseCoordinate(text, limit);
        }
    }
}

SinkSettingsWidget* newInfluxSettingsWidget(QWidget* parent) {
    using K = SinkSettingsWidget::Kind;
    return new SinkSettingsWidget(QStringLiteral("InfluxDB / VictoriaMetrics"),
                                  QStringLiteral("influx"),
                                  {{"influx.writeUrl", "Schreib-&Adresse:", K::text,
                                    "http://127.0.0.1:8086/write?db=radiation"},
                                   {"influx.user", "&Benutzer (InfluxDB 1):", K::text, ""},
                                   {"influx.password", "&Passwort (InfluxDB 1):", K::secret, ""},
                                   {"influx.token", "&Token (InfluxDB 2):", K::secret, ""},
                                   {"influx.caFile", "&CA-Datei:", K::text, "System-CAs"}},
                                  parent);
}

SinkSettingsWidget* newRadmonSettingsWidget(QWidget* parent) {
    using K = SinkSettingsWidget::Kind;
    return new SinkSettingsWidget(QStringLiteral("radmon.org"), QStringLiteral("radmon"),
                                  {{"radmon.user", "Benutzer&name:", K::text, ""},
                                   {"radmon.password", "&Daten-Passwort:", K::secret, ""}},
                                  parent);
}

SinkSettingsWidget* newGmcmapSettingsWidget(QWidget* parent) {
    using K = SinkSettingsWidget::Kind;
    return new SinkSettingsWidget(QStringLiteral("GMCmap"), QStringLiteral("gmcmap"),
                                  {{"gmcmap.accountId", "&Konto-ID:", K::text, ""},
                                   {"gmcmap.deviceId", "&Zähler-ID:", K::text, ""}},
                                  parent);
}

SinkSettingsWidget* newSafecastSettingsWidget(QWidget* parent) {
    using K = SinkSettingsWidget::Kind;
    return new SinkSettingsWidget(QStringLiteral("Safecast"), QStringLiteral("safecast"),
                                  {{"safecast.api_key", "&API-Schlüssel:", K::secret, ""},
                                   {"safecast.latitude", "&Breite (°):", K::text, "52.52"},
                                   {"safecast.longitude", "&Länge (°):", K::text, "13.405"},
                                   {"safecast.deviceId", "&Geräte-ID:", K::text, ""}},
                                  parent);
}

SinkSettingsPage::SinkSettingsPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    for (auto* make : {newInfluxSettingsWidget, newRadmonSettingsWidget, newGmcmapSettingsWidget,
                       newSafecastSettingsWidget}) {
        forms_.push_back(make(this));
        layout->addWidget(forms_.back());
    }
    layout->addStretch(1);
}

void SinkSettingsPage::load(const std::string& secretsPath) {
    loadSinkSettings(forms_, secretsPath);
}

QString SinkSettingsPage::save(const std::string& secretsPath) {
    return saveSinkSettings(forms_, secretsPath);
}

void loadSinkSettings(const std::vector<SinkSettingsWidget*>& widgets,
                      const std::string& secretsPath) {
    const SinkConfigs configs = loadSinkConfigs();
    const Secrets secrets = Secrets::load(secretsPath);
    for (auto* widget : widgets) widget->load(configs, secrets);
}

QString saveSinkSettings(const std::vector<SinkSettingsWidget*>& widgets,
                         const std::string& secretsPath) {
    for (auto* widget : widgets)
        if (QString problem = widget->check(); !problem.isEmpty()) return problem;
    SinkConfigs configs = loadSinkConfigs();
    std::map<std::string, std::string> changed;
    for (auto* widget : widgets) widget->store(configs, changed);
    if (!changed.empty()) {
        const Secrets secrets = Secrets::load(secretsPath);
        if (!secrets.problem().empty()) return QString::fromStdString(secrets.problem());
        std::map<std::string, std::string> values = secrets.values();
        for (auto& [key, value] : changed) values[key] = value;
        if (std::string problem = saveSecrets(secretsPath, values); !problem.empty())
            return QString::fromStdString(problem);
    }
    saveSinkConfigs(configs);
    return {};
}

}  // namespace vadrel::publishing
