// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qt/port_menu.h"

#include <QStyle>
#include <map>

namespace vadrel::serial {

namespace {
// Beyond this many ports the list is grouped by kind, so it stays on the screen.
constexpr std::size_t kFlatEntries = 24;
}  // namespace

PortMenu::PortMenu(QLineEdit* eCOM, Lister list, std::function<void()> switchPort)
    : eCOM_(eCOM),
      list_(std::move(list)),
      switchPort_(std::move(switchPort)),
      menu_(std::make_unique<QMenu>()) {
    // A group with hundreds of ports scrolls instead of running off the screen.
    menu_->setStyleSheet("QMenu { menu-scrollable: 1; }");
    button_ = eCOM_->addAction(eCOM_->style()->standardIcon(QStyle::SP_ArrowDown),
                               QLineEdit::TrailingPosition);
    button_->setToolTip("Serielle Ports");
    connect(button_, &QAction::triggered, this, [this] {
        fill();
        menu_->popup(eCOM_->mapToGlobal(eCOM_->rect().bottomLeft()));
    });
}

void PortMenu::fill() {
    menu_->clear();
    const std::vector<PortEntry> ports = list_();
    const bool grouped = ports.size() > kFlatEntries;
    std::map<std::string, std::size_t> perKind;
    if (grouped)
        for (const PortEntry& port : ports) ++perKind[portKind(port)];
    std::map<std::string, QMenu*> groups;
    for (const PortEntry& port : ports) {
        QMenu* into = menu_.get();
        if (grouped) {
            const std::string kind = portKind(port);
            QMenu*& group = groups[kind];
            if (!group)
                group = menu_->addMenu(
                    QString::fromStdString(kind + " (" + std::to_string(perKind[kind]) + ")"));
            into = group;
        }
        // A "&" in a name would otherwise underline the next letter.
        QAction* item =
            into->addAction(QString::fromStdString(portEntryLabel(port)).replace("&", "&&"));
        item->setEnabled(port.refusal.empty());
        item->setToolTip(QString::fromStdString(
            port.refusal.empty() ? ctsMethodExplanation(port.method) : port.refusal));
        const QString text = QString::fromStdString(port.portText);
        connect(item, &QAction::triggered, this, [this, text] {
            eCOM_->setText(text);
            switchPort_();
        });
    }
}

}  // namespace vadrel::serial
