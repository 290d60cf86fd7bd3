// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/qt/file_menu.h"

#include <QFileDialog>
#include <algorithm>

#include "files/data_file.h"
#include "files/log_file.h"

namespace vadrel::files {

namespace {
constexpr int kDataWindowWidth = 1048;
}

FileMenu::FileMenu(FileMenuControls controls) : c_(std::move(controls)) {}

void FileMenu::Speichern1Click() {
    saveLines(c_.memo, "log.txt");
}

void FileMenu::Speichernunter1Click() {
    if (auto name = c_.SaveDialog1()) saveLines(c_.memo, *name);
}

void FileMenu::ffnen1Click() {
    if (auto name = c_.OpenDialog1(proposedFile_)) Loaddata(*name);
}

void FileMenu::Loaddata(const std::string& fileName) {
    proposedFile_ = fileName;
    c_.memo.setText(readDataFileText(fileName));
    c_.Chart1->setVisible(true);
    if (c_.Form1->width() < kDataWindowWidth)
        c_.Form1->resize(std::min(c_.screenWidth(), kDataWindowWidth), c_.Form1->height());
    scanAndChartData(c_.memo, c_.series);
    c_.series.setTitle("data");
}

std::optional<std::string> runOpenDialog(QWidget* parent, const std::string& proposed) {
    // Any name is taken: one that does not exist gets the load's own "Cannot open file" error.
    // Qt's own dialog, because a desktop's native one insists on an existing file.
    QFileDialog dialog(parent, QString(), QString::fromStdString(proposed));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString name = dialog.selectedFiles().constFirst();
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::optional<std::string> runSaveDialog(QWidget* parent) {
    const QString name = QFileDialog::getSaveFileName(parent);
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

}  // namespace vadrel::files
