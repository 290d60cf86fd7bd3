// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Veröffentlichen": what all sinks share (station id, how far back intervals are sent late) and
// a tab per sink (SinkSection). OK saves every part; a part that cannot be saved keeps the
// dialog open on its tab with the reason.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <vector>

#include "publishing/qt/sink_section.h"

namespace vadrel::publishing {

class PublishingDialog final : public QDialog {
    Q_OBJECT
  public:
    PublishingDialog(QWidget* parent, const std::vector<SinkKind>& kinds);

    // Everything from the settings file.
    void load();
    // Everything into the settings file; false (with the reason shown) when a part is wrong.
    bool save();
    void accept() override;

    QLineEdit* stationEdit;
    QSpinBox* backlogDaysBox;
    QTabWidget* tabs;
    QLabel* problemLabel;
    std::vector<SinkSection*> sections;
};

}  // namespace vadrel::publishing
