// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Datei" -> "Aufzeichnung öffnen..." and "Exportieren (CSV)...".
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/bar_series.h"
#include "platform/text_lines.h"

namespace vadrel::recording {

struct RecordingMenuControls {
    QWidget* Chart1;
    TextLines& memo;
    BarSeries& series;
    // nullopt when the user cancels.
    std::function<std::optional<std::string>(const std::string& folder)> openDialog;
    std::function<std::optional<std::string>()> exportDialog;
    std::string recordingFolder;
};

class RecordingMenu {
  public:
    explicit RecordingMenu(RecordingMenuControls controls);

    void openRecording();
    void exportCsv();
    // The recording's text into the log, its rows as bars, its file name as the chart title.
    void loadRecording(const std::string& path);
    void exportTo(const std::string& path);
    // A run starts: the chart's title is again what it was before a recording was reopened.
    void runStarted();

  private:
    RecordingMenuControls c_;
    std::string titleBefore_;
    std::string shownTitle_;  // the reopened recording's name, while it is the title
};

std::optional<std::string> runRecordingOpenDialog(QWidget* parent, const std::string& folder);
std::optional<std::string> runExportDialog(QWidget* parent);

}  // namespace vadrel::recording
