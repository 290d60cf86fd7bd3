// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Message and error boxes as modal Qt boxes with the application title as caption.
#include <QString>
#include <QWidget>

#include "platform/messages.h"

namespace vadrel::app {

class QtMessages final : public Messages {
  public:
    QtMessages(QWidget* parent, QString title) : parent_(parent), title_(std::move(title)) {}
    void showMessage(const std::string& text) override;
    void showMessage(const std::string& text, const std::string& informative) override;
    void showError(const std::string& text) override;

  private:
    QWidget* parent_;
    QString title_;
};

}  // namespace vadrel::app
