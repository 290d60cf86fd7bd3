// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/qt/recording_menu.h"

#include <QFileDialog>

#include "files/log_file.h"
#include "platform/messages.h"
#include "recording/recording_reader.h"

namespace vadrel::recording {

RecordingMenu::RecordingMenu(RecordingMenuControls controls) : c_(std::move(controls)) {}

void RecordingMenu::openRecording() {
    if (auto name = c_.openDialog(c_.recordingFolder)) loadRecording(*name);
}

void RecordingMenu::exportCsv() {
    if (auto name = c_.exportDialog()) exportTo(*name);
}

void RecordingMenu::loadRecording(const std::string& path) {
    Recording recording = readRecording(path);
    c_.memo.setText(recording.text);
    c_.Chart1->setVisible(true);
    chartRecording(recording, c_.series);
    const auto slash = path.find_last_of('/');
    if (shownTitle_.empty() || c_.series.title() != shownTitle_) titleBefore_ = c_.series.title();
    shownTitle_ = slash == std::string::npos ? path : path.substr(slash + 1);
    c_.series.setTitle(shownTitle_);
    if (const std::string notice = reopeningNotice(recording); !notice.empty())
        messages().showMessage(notice);
}

void RecordingMenu::runStarted() {
    if (shownTitle_.empty()) return;
    // A title set since (a data file's "data") stays.
    if (c_.series.title() == shownTitle_) c_.series.setTitle(titleBefore_);
    shownTitle_.clear();
}

void RecordingMenu::exportTo(const std::string& path) {
    files::saveText(exportBars(c_.series), path);
}

std::optional<std::string> runRecordingOpenDialog(QWidget* parent, const std::string& folder) {
    const QString name = QFileDialog::getOpenFileName(
        parent, QString::fromUtf8("Aufzeichnung öffnen"), QString::fromStdString(folder),
        QString::fromUtf8("Aufzeichnungen (*.csv);;Alle Dateien (*)"));
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::optional<std::string> runExportDialog(QWidget* parent) {
    const QString name =
        QFileDialog::getSaveFileName(parent, QString::fromUtf8("Exportieren (CSV)"), QString(),
                                     QString::fromUtf8("CSV (*.csv)"));
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

}  // namespace vadrel::recording
