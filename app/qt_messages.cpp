// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_messages.h"

#include <QMessageBox>

namespace vadrel::app {

// exec() runs a nested event loop, so timer ticks and the watcher's reports go on meanwhile.
void QtMessages::showMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, title_, QString::fromStdString(text), QMessageBox::Ok,
                    parent_);
    box.exec();
}

void QtMessages::showMessage(const std::string& text, const std::string& informative) {
    QMessageBox box(QMessageBox::NoIcon, title_, QString::fromStdString(text), QMessageBox::Ok,
                    parent_);
    box.setInformativeText(QString::fromStdString(informative));
    box.exec();
}

void QtMessages::showError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, title_, QString::fromStdString(text), QMessageBox::Ok,
                    parent_);
    box.exec();
}

}  // namespace vadrel::app
