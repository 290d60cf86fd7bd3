// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The web page's section of a settings dialog: on or off, the address and port, the token file.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "web/qt/web_settings.h"

namespace vadrel::web {

class WebSettingsBox : public QGroupBox {
    Q_OBJECT
  public:
    explicit WebSettingsBox(QWidget* parent = nullptr);

    WebSettings settings() const;
    void setSettings(const WebSettings& settings);
    // Empty when the settings can be used; else what is wrong, in German.
    QString problem() const;

    QCheckBox* enabled() const { return enabled_; }
    QLineEdit* address() const { return address_; }
    QLineEdit* tokenFile() const { return tokenFile_; }

  private:
    void updateHint();

    QCheckBox* enabled_;
    QLineEdit* address_;
    QLineEdit* tokenFile_;
    QLabel* hint_;
};

}  // namespace vadrel::web
