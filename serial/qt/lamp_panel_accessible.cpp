// SPDX-License-Identifier: GPL-3.0-or-later
// The lamp panel to screen readers: the panel "Modemstatus" with one indicator per lamp, named
// by its caption, whose state says whether it is lit.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include "serial/qt/lamp_panel.h"

namespace vadrel::serial {

namespace {

class LampAccessible : public QAccessibleInterface {
  public:
    LampAccessible(tmypanel* panel, int index) : panel_(panel), index_(index) {}

    bool isValid() const override { return panel_ && index_ < lampCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent()->window(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(panel_);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text type) const override {
        if (!isValid()) return {};
        const TLED& lamp = panel_->LEDs[static_cast<size_t>(index_)];
        switch (type) {
            case QAccessible::Name: return lamp.Caption;
            case QAccessible::Value:
            case QAccessible::Description: return lamp.Lit ? "an" : "aus";
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QPoint origin = panel_->mapToGlobal(QPoint(0, 0));
        return {origin.x(), origin.y() + 20 * index_, panel_->width(), 20};
    }
    // A check box that cannot be changed: screen readers say "checked" for a lit lamp.
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        state.checkable = true;
        state.checked = isValid() && panel_->LEDs[static_cast<size_t>(index_)].Lit;
        state.invisible = !panel_ || !panel_->isVisible();
        return state;
    }

  private:
    int lampCount() const { return static_cast<int>(panel_->LEDs.size()); }
    QPointer<tmypanel> panel_;
    int index_;
};

class LampPanelAccessible : public QAccessibleWidget {
  public:
    explicit LampPanelAccessible(tmypanel* panel)
        : QAccessibleWidget(panel, QAccessible::Grouping, "Modemstatus"), panel_(panel) {
        for (size_t i = 0; i < panel->LEDs.size(); ++i) {
            auto* lamp = new LampAccessible(panel, static_cast<int>(i));
            lamps_.push_back(QAccessible::registerAccessibleInterface(lamp));
        }
    }
    ~LampPanelAccessible() override {
        for (QAccessible::Id id : lamps_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return static_cast<int>(lamps_.size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return QAccessible::accessibleInterface(lamps_[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t i = 0; i < lamps_.size(); ++i)
            if (QAccessible::accessibleInterface(lamps_[i]) == child) return static_cast<int>(i);
        return -1;
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) return "Modemstatus";
        if (type != QAccessible::Description) return QAccessibleWidget::text(type);
        QStringList states;
        for (const TLED& lamp : panel_->LEDs)
            states << lamp.Caption + " " + (lamp.Lit ? "an" : "aus");
        return states.join(", ");
    }

  private:
    tmypanel* panel_;
    std::vector<QAccessible::Id> lamps_;
};

QAccessibleInterface* createLampPanelAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(tmypanel::staticMetaObject.className())) return nullptr;
    auto* panel = qobject_cast<tmypanel*>(object);
    return panel ? new LampPanelAccessible(panel) : nullptr;
}

}  // namespace

void tmypanel::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&createLampPanelAccessible);
        return true;
    }();
    (void)installed;
}

void tmypanel::announceLamp(size_t index) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* lamp = panel ? panel->child(static_cast<int>(index)) : nullptr;
    if (!lamp) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(lamp, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace vadrel::serial
