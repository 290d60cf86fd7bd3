// SPDX-License-Identifier: GPL-3.0-or-later
// The "Datei" menu in the window: loading data files and saving the log.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "files/log_file.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

class FileMenuTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        addPort("COM1:");
        ASSERT_TRUE(dir.isValid());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<double> values() const {
        std::vector<double> out;
        for (size_t i = 0; i < form->Chart1->count(); ++i) out.push_back(form->Chart1->y(i));
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(FileMenuTest, TheOpenDialogTakesANameThatDoesNotExist) {
    start();
    const QString missing = dir.filePath("nicht-da.txt");
    // Types the name into the dialog and presses Open, as a user would; a box that refuses the
    // name, and anything still open after 10 s, is closed.
    bool typed = false;
    bool refused = false;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            refused = true;
            box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!typed && edit) {
                typed = true;
                edit->setText(missing);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (refused || elapsed.elapsed() > 10000) {
                dialog->reject();
            }
        }
    });
    user.start(20);
    const auto chosen = files::runOpenDialog(form.get(), "");
    user.stop();
    EXPECT_TRUE(typed) << "no file dialog came up";
    EXPECT_FALSE(refused) << "the dialog insisted on an existing file";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, missing.toStdString());
}

TEST_F(FileMenuTest, DataFileOnTheCommandLineIsChartedButTheLogIsClearedAfter) {
    const auto path = write("m.txt", "Messung\r\n[DATA]\r\n0,12\r\n0.15 14:02:11\r\n1,5E-2\r\n");
    start({"/DATA=" + path}, 1600);
    EXPECT_EQ(values(), (std::vector<double>{0.12, 0.15, 0.015}));
    EXPECT_EQ(form->Chart1->x(2), 2);
    EXPECT_EQ(form->Chart1->title(), "data");
    EXPECT_TRUE(form->Chart1->isVisibleTo(form.get()));
    EXPECT_EQ(form->Memo1->count(), 0u);  // the port initialisation clears it
    EXPECT_EQ(form->width(), 1048);
}

TEST_F(FileMenuTest, OpenFromTheMenuShowsTheFileAndProposesItNextTime) {
    const auto path = write("d.txt", "a\n[DATA]\n1\n2\n");
    start({}, 1000);
    form->fileMenu().Loaddata(path);
    EXPECT_EQ(memoLines(), (std::vector<std::string>{"a", "[DATA]", "1", "2"}));
    EXPECT_EQ(values(), (std::vector<double>{1, 2}));
    EXPECT_EQ(form->width(), 1000);  // narrower screen: the window takes its width
    EXPECT_EQ(form->fileMenu().proposedFile(), path);
}

TEST_F(FileMenuTest, BadValueKeepsTheValuesBeforeAndStillTitlesTheChart) {
    start();
    form->fileMenu().Loaddata(write("bad.txt", "[DATA]\n1\n2,5,1\n3\n"));
    EXPECT_EQ(values(), (std::vector<double>{1}));
    EXPECT_EQ(boxes.messages, (std::vector<std::string>{"oops, wrong value in data"}));
    EXPECT_EQ(form->Chart1->title(), "data");
}

TEST_F(FileMenuTest, OverflowAbandonsTheRestOfTheLoad) {
    start();
    guarded([&] { form->fileMenu().Loaddata(write("big.txt", "[DATA]\n1\n1E400\n3\n")); });
    EXPECT_EQ(values(), (std::vector<double>{1}));
    EXPECT_EQ(boxes.errors, (std::vector<std::string>{"Floating point overflow."}));
    EXPECT_EQ(form->Chart1->title(), "TChart");
}

TEST_F(FileMenuTest, LoadAfterARunKeepsDateTimeLabels) {
    start();
    form->bLogCtl->click();
    form->bLogCtl->click();
    form->fileMenu().Loaddata(write("d.txt", "[DATA]\n4\n5\n"));
    EXPECT_TRUE(form->Chart1->dateTimeX());
    EXPECT_EQ(values(), (std::vector<double>{4, 5}));
}

TEST_F(FileMenuTest, SaveWritesLogTxtWithCrLfAndNoBom) {
    start();
    form->Memo1->add("1:2 2");
    form->Memo1->add("3 0,5 Zählrohr");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    form->Speichern1->trigger();
    QDir::setCurrent(previous);
    EXPECT_EQ(read(dir.filePath("log.txt").toStdString()), "1:2 2\r\n3 0,5 Zählrohr\r\n");
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(FileMenuTest, SaveAndReloadRoundTripsByteForByte) {
    const std::string original = "Kopf äöü\r\n[DATA]\r\n0,5\r\n\r\n";
    start();
    form->fileMenu().Loaddata(write("in.txt", original));
    const std::string out = dir.filePath("out.txt").toStdString();
    files::saveLines(*form->Memo1, out);
    EXPECT_EQ(read(out), original);
}

}  // namespace
}  // namespace vadrel::testing
