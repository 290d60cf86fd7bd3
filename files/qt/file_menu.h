// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "Datei" menu: saving the log and loading data files to chart.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/bar_series.h"
#include "platform/text_lines.h"

namespace vadrel::files {

struct FileMenuControls {
    QWidget* Form1;
    QWidget* Chart1;
    TextLines& memo;
    BarSeries& series;
    // The open and save dialogs; nullopt when the user cancels. The open dialog proposes the
    // given file; the save dialog asks before it replaces a file.
    std::function<std::optional<std::string>(const std::string& proposed)> OpenDialog1;
    std::function<std::optional<std::string>()> SaveDialog1;
    std::function<int()> screenWidth;
};

class FileMenu {
  public:
    explicit FileMenu(FileMenuControls controls);

    void Speichern1Click();
    void Speichernunter1Click();
    void ffnen1Click();
    void Loaddata(const std::string& fileName);

    const std::string& proposedFile() const { return proposedFile_; }

  private:
    FileMenuControls c_;
    std::string proposedFile_;
};

// Real dialogs for the window.
std::optional<std::string> runOpenDialog(QWidget* parent, const std::string& proposed);
std::optional<std::string> runSaveDialog(QWidget* parent);

}  // namespace vadrel::files
