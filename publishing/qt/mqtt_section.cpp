// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/mqtt_section.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMetaObject>

#include "publishing/mqtt_sink.h"
#include "publishing/qt/publishing_settings_store.h"

namespace vadrel::publishing {

namespace {
constexpr std::chrono::milliseconds kTestTimeout{5000};

std::string text(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}
}  // namespace

MqttSection::MqttSection(QWidget* parent) : SinkSection(parent) {
    setObjectName("MQTT");
    auto* form = new QFormLayout(this);
    enabledBox = new QCheckBox("An einen MQTT-&Broker senden", this);
    enabledBox->setAccessibleName("An einen MQTT-Broker senden");
    form->addRow(enabledBox);
    brokerEdit = new QLineEdit(this);
    brokerEdit->setPlaceholderText("mqtt://rechner:1883 oder mqtts://rechner:8883");
    brokerEdit->setAccessibleName("Broker-Adresse");
    form->addRow("Broker-&Adresse:", brokerEdit);
    userEdit = new QLineEdit(this);
    userEdit->setAccessibleName("Benutzername");
    form->addRow("Benutzer&name:", userEdit);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setAccessibleName("Passwort");
    form->addRow("Pass&wort:", passwordEdit);
    auto* caRow = new QHBoxLayout;
    caFileEdit = new QLineEdit(this);
    caFileEdit->setPlaceholderText("System-Zertifikate");
    caFileEdit->setAccessibleName("CA-Datei für TLS");
    caFileButton = new QPushButton("Durchsuchen...", this);
    caFileButton->setAccessibleName("CA-Datei auswählen");
    caRow->addWidget(caFileEdit, 1);
    caRow->addWidget(caFileButton);
    auto* caLabel = new QLabel("&CA-Datei (TLS):", this);
    caLabel->setBuddy(caFileEdit);
    form->addRow(caLabel, caRow);
    discoveryBox = new QCheckBox("Home-Assistant-&Erkennung", this);
    discoveryBox->setAccessibleName("Home-Assistant-Erkennung");
    form->addRow(discoveryBox);
    discoveryPrefixEdit = new QLineEdit(this);
    discoveryPrefixEdit->setAccessibleName("Präfix der Home-Assistant-Erkennung");
    form->addRow("Erkennungs-&Präfix:", discoveryPrefixEdit);
    topicPrefixEdit = new QLineEdit(this);
    topicPrefixEdit->setPlaceholderText("vadrel/<Stationskennung>");
    topicPrefixEdit->setAccessibleName("Topic-Präfix");
    form->addRow("&Topic-Präfix:", topicPrefixEdit);
    auto* testRow = new QHBoxLayout;
    testButton = new QPushButton("&Verbindung testen", this);
    testButton->setAccessibleName("Verbindung testen");
    testResult = new QLabel(this);
    testResult->setWordWrap(true);
    testResult->setAccessibleName("Ergebnis des Verbindungstests");
    testRow->addWidget(testButton);
    testRow->addWidget(testResult, 1);
    form->addRow(testRow);

    connect(caFileButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "CA-Datei", caFileEdit->text(),
                                                          "Zertifikate (*.crt *.pem);;Alle Dateien (*)");
        if (!file.isEmpty()) caFileEdit->setText(file);
    });
    connect(discoveryBox, &QCheckBox::toggled, discoveryPrefixEdit, &QWidget::setEnabled);
    connect(testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(this, &MqttSection::testFinished, this, [this](const QString& result) {
        testButton->setEnabled(true);
        testResult->setText(result);
    });
}

MqttSection::~MqttSection() {
    if (test_.joinable()) test_.join();
}

MqttSettings MqttSection::fields() const {
    MqttSettings mqtt;
    mqtt.enabled = enabledBox->isChecked();
    mqtt.url = text(brokerEdit);
    mqtt.user = text(userEdit);
    mqtt.caFile = text(caFileEdit);
    mqtt.discovery = discoveryBox->isChecked();
    mqtt.discoveryPrefix = text(discoveryPrefixEdit);
    mqtt.topicPrefix = text(topicPrefixEdit);
    return mqtt;
}

void MqttSection::load() {
    const MqttSettings mqtt = loadPublishingSettings().mqtt;
    enabledBox->setChecked(mqtt.enabled);
    brokerEdit->setText(QString::fromStdString(mqtt.url));
    userEdit->setText(QString::fromStdString(mqtt.user));
    caFileEdit->setText(QString::fromStdString(mqtt.caFile));
    discoveryBox->setChecked(mqtt.discovery);
    discoveryPrefixEdit->setText(QString::fromStdString(mqtt.discoveryPrefix));
    discoveryPrefixEdit->setEnabled(mqtt.discovery);
    topicPrefixEdit->setText(QString::fromStdString(mqtt.topicPrefix));
    const Secrets secrets = Secrets::load(defaultSecretsPath());
    passwordEdit->clear();
    passwordEdit->setPlaceholderText(secrets.value(kMqttPasswordKey) ? "(gespeichert)" : "");
}

QString MqttSection::save() {
    PublishingSettings settings = loadPublishingSettings();
    settings.mqtt = fields();
    if (settings.mqtt.enabled || !settings.mqtt.url.empty()) {
        std::string problem;
        if (!parseBrokerUrl(settings.mqtt.url, problem)) return QString::fromStdString(problem);
    }
    if (!passwordEdit->text().isEmpty()) {
        const Secrets secrets = Secrets::load(defaultSecretsPath());
        // A refused file is not written over: the other secrets in it would be lost.
        if (!secrets.problem().empty()) return QString::fromStdString(secrets.problem());
        auto values = secrets.values();
        values[kMqttPasswordKey] = passwordEdit->text().toStdString();
        if (const std::string problem = saveSecrets(secrets.path(), values); !problem.empty())
            return QString::fromStdString(problem);
        passwordEdit->clear();
        passwordEdit->setPlaceholderText("(gespeichert)");
    }
    savePublishingSettings(settings);
    return {};
}

void MqttSection::testConnection() {
    if (test_.joinable()) return;  // one test at a time; the button is off meanwhile
    PublishingSettings settings = loadPublishingSettings();
    settings.mqtt = fields();
    if (station) settings.station = station();
    const Secrets secrets = Secrets::load(defaultSecretsPath());
    std::string problem;
    auto options = mqttOptionsFrom(settings, secrets, 1000, problem);
    if (!options) {
        testResult->setText(QString::fromStdString(problem));
        return;
    }
    if (!passwordEdit->text().isEmpty()) options->password = passwordEdit->text().toStdString();
    testButton->setEnabled(false);
    testResult->setText("Verbindet...");
    test_ = std::thread([this, options = std::move(*options)] {
        const std::string said = testMqttConnection(options, kTestTimeout);
        emit testFinished(said.empty() ? QString("Verbunden: der Broker nimmt die Anmeldung an.")
                                       : QString::fromStdString("Keine Verbindung: " + said));
    });
    // The thread is joined when its result is shown, or at the latest with the section.
    connect(this, &MqttSection::testFinished, this, [this] {
        if (test_.joinable()) test_.join();
    }, Qt::SingleShotConnection);
}

SinkKind mqttSinkKind() {
    return {
        .section = [](QWidget* parent) -> SinkSection* { return new MqttSection(parent); },
        .sink = [](const SinkContext& context, std::string& problem) -> std::unique_ptr<Sink> {
            PublishingSettings settings = context.shared;
            settings.mqtt = loadPublishingSettings().mqtt;
            if (!settings.mqtt.enabled || settings.mqtt.url.empty()) return nullptr;
            auto options = mqttOptionsFrom(settings, context.secrets, context.intervalMs, problem);
            if (!options) return nullptr;
            return std::make_unique<MqttSink>(std::move(*options));
        },
    };
}

}  // namespace vadrel::publishing
