// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qt/cts_status.h"

#include "platform/messages.h"

namespace vadrel::serial {

namespace {
constexpr int kRefreshMs = 1000;
}

CtsStatus::CtsStatus(QLabel* panel, QObject* parent) : QObject(parent), panel_(panel) {
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] { show(shown_); });
}

void CtsStatus::show(const PortHandle& port) {
    shown_ = port;
    const std::optional<CtsMethod> method = CtsMethodOf(port);
    if (!method) {
        panel_->clear();
        panel_->setToolTip({});
        refresh_.stop();
        return;
    }
    const QString text = QString::fromStdString(ctsMethodText(*method));
    if (panel_->text() != text) panel_->setText(text);
    panel_->setToolTip(QString::fromStdString(ctsMethodExplanation(*method)));
    // Only a port still checking its driver can change its method.
    if (!method->checking)
        refresh_.stop();
    else if (!refresh_.isActive())
        refresh_.start();
}

void CtsStatus::runStarted(const PortHandle& port, const std::string& portText) {
    show(port);
    const std::optional<CtsMethod> method = CtsMethodOf(port);
    if (!method || method->source != CtsSource::none) return;
    if (!warned_.insert(portText).second) return;
    messages().showMessage("Kein CTS an COM" + portText + ": der Treiber " + method->driver +
                           " meldet keine CTS-Änderungen, es wird nichts gezählt");
}

}  // namespace vadrel::serial
