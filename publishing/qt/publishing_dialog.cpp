// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/qt/publishing_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "publishing/mqtt_options.h"
#include "publishing/qt/publishing_settings_store.h"

namespace vadrel::publishing {

PublishingDialog::PublishingDialog(QWidget* parent, const std::vector<SinkKind>& kinds)
    : QDialog(parent) {
    setWindowTitle("Veröffentlichen");
    setObjectName("Veroeffentlichen");
    auto* layout = new QVBoxLayout(this);
    auto* station = new QGroupBox("Station", this);
    auto* form = new QFormLayout(station);
    stationEdit = new QLineEdit(station);
    stationEdit->setPlaceholderText(QString::fromStdString(hostStationId()));
    stationEdit->setAccessibleName("Stationskennung");
    form->addRow("&Stationskennung:", stationEdit);
    backlogDaysBox = new QSpinBox(station);
    backlogDaysBox->setRange(0, 3650);
    backlogDaysBox->setSuffix(" Tage");
    backlogDaysBox->setAccessibleName("Verpasste Intervalle nachliefern bis Tage zurück");
    form->addRow("&Nachliefern bis:", backlogDaysBox);
    layout->addWidget(station);

    tabs = new QTabWidget(this);
    tabs->setAccessibleName("Ziele");
    for (const SinkKind& kind : kinds) {
        SinkSection* section = kind.section(tabs);
        section->station = [this] {
            const std::string typed = stationEdit->text().trimmed().toStdString();
            return typed.empty() ? hostStationId() : typed;
        };
        tabs->addTab(section, section->title());
        sections.push_back(section);
    }
    layout->addWidget(tabs, 1);

    problemLabel = new QLabel(this);
    problemLabel->setWordWrap(true);
    problemLabel->setStyleSheet("color: #c00000;");
    problemLabel->setAccessibleName("Fehler");
    layout->addWidget(problemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    load();
}

void PublishingDialog::load() {
    const PublishingSettings settings = loadPublishingSettings();
    stationEdit->setText(QString::fromStdString(settings.station));
    backlogDaysBox->setValue(settings.backlogDays);
    for (SinkSection* section : sections) section->load();
    problemLabel->clear();
}

bool PublishingDialog::save() {
    const std::string station = stationEdit->text().trimmed().toStdString();
    if (!station.empty() && !validStationId(station)) {
        problemLabel->setText("Die Stationskennung passt in kein Topic: erlaubt sind 1 bis 64 "
                              "Zeichen aus A-Z, a-z, 0-9, _ und -.");
        stationEdit->setFocus();
        return false;
    }
    PublishingSettings settings = loadPublishingSettings();
    settings.station = station;
    settings.backlogDays = backlogDaysBox->value();
    savePublishingSettings(settings);
    for (SinkSection* section : sections) {
        if (const QString problem = section->save(); !problem.isEmpty()) {
            problemLabel->setText(section->title() + ": " + problem);
            tabs->setCurrentWidget(section);
            return false;
        }
    }
    problemLabel->clear();
    return true;
}

void PublishingDialog::accept() {
    if (save()) QDialog::accept();
}

}  // namespace vadrel::publishing
