// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The non-modal "Statistik" window: the tube and the averaging window to choose, the alarm
// threshold, and the measurement's statistics, each value also read by a screen reader.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <vector>

#include "statistics/statistics_model.h"

namespace vadrel::statistics {

class StatisticsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit StatisticsWindow(QWidget* parent = nullptr);

    // Shows the settings in the controls without reporting them back.
    void showSettings(const StatisticsSettings& settings);
    void showLines(const std::vector<DisplayLine>& lines);
    // The alarm in red while one is active.
    void showAlarm(bool active);

    // A control was changed by the user.
    std::function<void(const StatisticsSettings&)> onSettingsChanged;

    // The value label of a line by its label text; nullptr if there is none.
    QLabel* valueLabel(const QString& label) const;

    QComboBox* tubeBox;
    QDoubleSpinBox* sensitivityBox;
    QDoubleSpinBox* deadTimeBox;
    QComboBox* windowBox;
    QCheckBox* thresholdCheck;
    QDoubleSpinBox* thresholdBox;

  protected:
    // The place and size are kept for the next time it opens.
    void hideEvent(QHideEvent* event) override;

  private:
    // Grows the window until every line fits at its width (wrapped lines included); a top-level
    // layout alone does not make room for the height that wrapping needs.
    void fitTexts();
    StatisticsSettings settingsFromControls() const;
    void tubeChosen();
    void valueEdited();

    bool showing_ = false;  // the controls are being filled, not edited
    std::vector<QLabel*> labels_;
    std::vector<QLabel*> values_;
    QGridLayout* grid_;
};

}  // namespace vadrel::statistics
