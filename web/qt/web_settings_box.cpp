// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/qt/web_settings_box.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "web/http_server.h"

namespace vadrel::web {

WebSettingsBox::WebSettingsBox(QWidget* parent)
    : QGroupBox(QStringLiteral("Webseite"), parent),
      enabled_(new QCheckBox(QStringLiteral("&Webseite anbieten (nur lesen)"), this)),
      address_(new QLineEdit(this)),
      tokenFile_(new QLineEdit(this)),
      hint_(new QLabel(this)) {
    address_->setPlaceholderText(QStringLiteral("127.0.0.1:8090"));
    address_->setAccessibleName(QStringLiteral("Adresse und Port der Webseite"));
    tokenFile_->setPlaceholderText(QStringLiteral("nur für andere Adressen als 127.0.0.1"));
    tokenFile_->setAccessibleName(QStringLiteral("Datei mit dem Zugangs-Token"));
    hint_->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Adresse:"), address_);
    form->addRow(QStringLiteral("&Token-Datei:"), tokenFile_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(enabled_);
    layout->addLayout(form);
    layout->addWidget(hint_);
    connect(enabled_, &QCheckBox::toggled, this, [this] { updateHint(); });
    connect(address_, &QLineEdit::textChanged, this, [this] { updateHint(); });
    connect(tokenFile_, &QLineEdit::textChanged, this, [this] { updateHint(); });
    setSettings({});
}

WebSettings WebSettingsBox::settings() const {
    WebSettings out;
    out.enabled = enabled_->isChecked();
    out.address = address_->text().trimmed().toStdString();
    if (out.address.empty()) out.address = WebSettings{}.address;
    out.tokenFile = tokenFile_->text().trimmed().toStdString();
    return out;
}

void WebSettingsBox::setSettings(const WebSettings& settings) {
    enabled_->setChecked(settings.enabled);
    address_->setText(QString::fromStdString(settings.address));
    tokenFile_->setText(QString::fromStdString(settings.tokenFile));
    updateHint();
}

QString WebSettingsBox::problem() const {
    const WebSettings s = settings();
    if (!s.enabled) return {};
    ServerAddress address;
    std::string problem;
    if (!parseServerAddress(s.address, address, problem)) return QString::fromStdString(problem);
    if (!isLoopback(address.host) && s.tokenFile.empty())
        return QStringLiteral(
            "Auf einer anderen Adresse als 127.0.0.1 ist eine Token-Datei nötig.");
    return {};
}

void WebSettingsBox::updateHint() {
    const QString problem = this->problem();
    address_->setEnabled(enabled_->isChecked());
    tokenFile_->setEnabled(enabled_->isChecked());
    hint_->setText(problem.isEmpty() ? QStringLiteral("Seite, Daten (/api/state) und /metrics für "
                                                      "Prometheus; ändert nichts an der Messung.")
                                     : problem);
}

}  // namespace vadrel::web
