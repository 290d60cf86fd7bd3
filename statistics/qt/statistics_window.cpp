// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/qt/statistics_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "statistics/qt/statistics_settings.h"

namespace vadrel::statistics {

namespace {
const QString kAlarmStyle = QStringLiteral("color: #c00000; font-weight: bold;");
const QSize kDefaultSize{640, 600};

// A screen reader meets it as a window of its own; a plain widget would be a "filler".
QAccessibleInterface* accessibleStatisticsWindow(const QString&, QObject* object) {
    if (auto* window = qobject_cast<StatisticsWindow*>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}
}  // namespace

StatisticsWindow::StatisticsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleStatisticsWindow);
        return true;
    }();
    (void)factoryInstalled;
    setWindowTitle("Statistik");
    setObjectName("Statistik");

    auto* settingsGroup = new QGroupBox("Zählrohr und Auswertung", this);
    auto* form = new QFormLayout(settingsGroup);
    tubeBox = new QComboBox(settingsGroup);
    for (const TubePreset& preset : tubePresets()) tubeBox->addItem(preset.name);
    tubeBox->addItem(QString::fromUtf8(kCustomTubeName.data(), kCustomTubeName.size()));
    tubeBox->setAccessibleName("Zählrohr");
    form->addRow("&Zählrohr:", tubeBox);

    sensitivityBox = new QDoubleSpinBox(settingsGroup);
    sensitivityBox->setRange(0.01, 1e6);
    sensitivityBox->setDecimals(2);
    sensitivityBox->setSuffix(" CPM je µSv/h");
    sensitivityBox->setAccessibleName(
        "Empfindlichkeit in Impulsen pro Minute je Mikrosievert pro Stunde");
    form->addRow("&Empfindlichkeit:", sensitivityBox);

    deadTimeBox = new QDoubleSpinBox(settingsGroup);
    deadTimeBox->setRange(0, 1e5);
    deadTimeBox->setDecimals(1);
    deadTimeBox->setSuffix(" µs");
    deadTimeBox->setAccessibleName("Totzeit in Mikrosekunden");
    form->addRow("&Totzeit:", deadTimeBox);

    windowBox = new QComboBox(settingsGroup);
    for (int minutes : kAveragingWindowsMinutes)
        windowBox->addItem(QString::number(minutes) + " min", minutes);
    windowBox->setAccessibleName("Gleitendes Mittel über Minuten");
    form->addRow("&Gleitendes Mittel:", windowBox);

    auto* thresholdRow = new QHBoxLayout;
    thresholdCheck = new QCheckBox("&Alarm ab", settingsGroup);
    thresholdBox = new QDoubleSpinBox(settingsGroup);
    thresholdBox->setRange(0, 1e6);
    thresholdBox->setDecimals(3);
    thresholdBox->setValue(1);
    thresholdBox->setSuffix(" µSv/h");
    thresholdBox->setAccessibleName("Alarmschwelle in Mikrosievert pro Stunde");
    thresholdRow->addWidget(thresholdCheck);
    thresholdRow->addWidget(thresholdBox, 1);
    form->addRow("Alarmschwelle:", thresholdRow);

    auto* valuesGroup = new QGroupBox("Messung seit dem Reset", this);
    grid_ = new QGridLayout(valuesGroup);
    grid_->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settingsGroup);
    layout->addWidget(valuesGroup, 1);

    connect(tubeBox, &QComboBox::currentIndexChanged, this, [this] { tubeChosen(); });
    for (QDoubleSpinBox* box : {sensitivityBox, deadTimeBox, thresholdBox})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { valueEdited(); });
    connect(windowBox, &QComboBox::currentIndexChanged, this, [this] { valueEdited(); });
    connect(thresholdCheck, &QCheckBox::toggled, this, [this] {
        thresholdBox->setEnabled(thresholdCheck->isChecked());
        valueEdited();
    });
    if (!restoreGeometry(loadStatisticsWindowGeometry())) resize(kDefaultSize);
}

void StatisticsWindow::hideEvent(QHideEvent* event) {
    saveStatisticsWindowGeometry(saveGeometry());
    QWidget::hideEvent(event);
}

void StatisticsWindow::fitTexts() {
    QLayout* top = layout();
    top->activate();
    const int width = std::max(this->width(), top->totalMinimumSize().width());
    const int height = std::max(
        top->hasHeightForWidth() ? top->totalHeightForWidth(width) : top->totalSizeHint().height(),
        top->totalMinimumSize().height());
    if (width > this->width() || height > this->height())
        resize(width, std::max(height, this->height()));
}

void StatisticsWindow::showSettings(const StatisticsSettings& s) {
    showing_ = true;
    const int tube = tubeBox->findText(QString::fromStdString(s.tube.name));
    tubeBox->setCurrentIndex(tube >= 0 ? tube : tubeBox->count() - 1);
    sensitivityBox->setValue(s.tube.cpmPerMicroSievertPerHour);
    deadTimeBox->setValue(s.tube.deadTimeMicroseconds);
    windowBox->setCurrentIndex(std::max(0, windowBox->findData(s.windowMinutes)));
    thresholdCheck->setChecked(s.thresholdMicroSvPerHour.has_value());
    if (s.thresholdMicroSvPerHour) thresholdBox->setValue(*s.thresholdMicroSvPerHour);
    thresholdBox->setEnabled(s.thresholdMicroSvPerHour.has_value());
    showing_ = false;
}

StatisticsSettings StatisticsWindow::settingsFromControls() const {
    StatisticsSettings s;
    s.tube.name = tubeBox->currentText().toStdString();
    s.tube.cpmPerMicroSievertPerHour = sensitivityBox->value();
    s.tube.deadTimeMicroseconds = deadTimeBox->value();
    s.windowMinutes = windowBox->currentData().toInt();
    if (thresholdCheck->isChecked()) s.thresholdMicroSvPerHour = thresholdBox->value();
    return s;
}

void StatisticsWindow::tubeChosen() {
    if (showing_) return;
    if (const auto preset = findPreset(tubeBox->currentText().toStdString())) {
        showing_ = true;
        sensitivityBox->setValue(preset->cpmPerMicroSievertPerHour);
        deadTimeBox->setValue(preset->deadTimeMicroseconds);
        showing_ = false;
    }
    if (onSettingsChanged) onSettingsChanged(settingsFromControls());
}

void StatisticsWindow::valueEdited() {
    if (showing_) return;
    // Figures typed over a preset's are the user's own.
    const auto preset = findPreset(tubeBox->currentText().toStdString());
    if (preset && (sensitivityBox->value() != preset->cpmPerMicroSievertPerHour ||
                   deadTimeBox->value() != preset->deadTimeMicroseconds)) {
        showing_ = true;
        tubeBox->setCurrentIndex(tubeBox->count() - 1);
        showing_ = false;
    }
    if (onSettingsChanged) onSettingsChanged(settingsFromControls());
}

void StatisticsWindow::showLines(const std::vector<DisplayLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == values_.size()) {
            auto* label = new QLabel(grid_->parentWidget());
            auto* value = new QLabel(grid_->parentWidget());
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setWordWrap(true);
            label->setBuddy(value);
            grid_->addWidget(label, static_cast<int>(i), 0, Qt::AlignTop);
            grid_->addWidget(value, static_cast<int>(i), 1, Qt::AlignTop);
            labels_.push_back(label);
            values_.push_back(value);
        }
        const QString label = QString::fromStdString(lines[i].label);
        const QString value = QString::fromStdString(lines[i].value);
        if (labels_[i]->text() != label + ":") labels_[i]->setText(label + ":");
        if (values_[i]->text() != value) values_[i]->setText(value);
        values_[i]->setAccessibleName(QString::fromStdString(lines[i].accessible));
        values_[i]->setObjectName(label);
    }
    fitTexts();
}

void StatisticsWindow::showAlarm(bool active) {
    if (QLabel* alarm = valueLabel("Alarm")) alarm->setStyleSheet(active ? kAlarmStyle : QString());
}

QLabel* StatisticsWindow::valueLabel(const QString& label) const {
    for (QLabel* value : values_)
        if (value->objectName() == label) return value;
    return nullptr;
}

}  // namespace vadrel::statistics
