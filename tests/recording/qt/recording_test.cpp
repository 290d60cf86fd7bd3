// SPDX-License-Identifier: GPL-3.0-or-later
// The window's runs on disk, reopening a recording and exporting the bars.
#include <QMenuBar>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/errors.h"
#include "recording/attach.h"
#include "recording/recording_format.h"
#include "recording/recording_reader.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

class WindowRecordingTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        port = addPort("COM1:");
    }
    void pulse(int64_t startNs) {
        port->push(serial::EV_CTS, startNs);
        port->push(serial::EV_CTS, startNs + 200'000);
    }
    std::vector<std::string> recordingFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(recordings.path()))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    bool written() {
        auto* recording = form->runRecording();
        return !recording || recording->writer().waitWritten(std::chrono::seconds(20));
    }

    // The rows of `ticks` ticks: a stop adds a row for the rest of the interval, which has no
    // pulses here and may be a millisecond long or none (then it is left out).
    static std::vector<recording::Row> tickRows(const recording::Recording& recorded,
                                                std::size_t ticks) {
        std::vector<recording::Row> rows = recorded.rows;
        if (rows.size() == ticks + 1 && rows.back().pulses == 0) rows.pop_back();
        return rows;
    }

    std::shared_ptr<FakePort> port;
};

TEST_F(WindowRecordingTest, EachTickIsARowWhateverLogSaysAndTheLogStaysAsBefore) {
    for (bool logChecked : {true, false}) {
        SCOPED_TRACE(logChecked);
        start();
        form->cLog->setChecked(logChecked);
        form->bLogCtl->click();
        const std::size_t before = memoLines().size();
        pulse(1'000'000'000);
        pulse(1'500'000'000);
        // Counted by the watcher, and with Log checked also in the log: both reports handled.
        ASSERT_TRUE(processUntil([&] {
            return values().pulseCount.load() == 2 &&
                   memoLines().size() >= before + (logChecked ? 2 : 0);
        }));
        form->run().Timer1Timer();
        form->run().Timer1Timer();
        form->bLogCtl->click();
        const std::vector<std::string> tickLines = {"1:2 2", "2:2 0"};
        std::vector<std::string> lines = memoLines();
        lines.erase(lines.begin(), lines.end() - 2);
        EXPECT_EQ(lines, tickLines);
        ASSERT_TRUE(written());
        ASSERT_EQ(recordingFiles().size(), 1u);
        const recording::Recording recorded = recording::readRecording(recordingFiles()[0]);
        const std::vector<recording::Row> rows = tickRows(recorded, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].pulses, 2);
        EXPECT_EQ(rows[0].total, 2);
        EXPECT_EQ(rows[0].intervalMs, 21500);
        EXPECT_EQ(rows[1].pulses, 0);
        EXPECT_TRUE(recorded.ended);
        EXPECT_NE(recorded.text.find("# port: 1\n"), std::string::npos);
        form.reset();
        std::filesystem::remove(recordingFiles()[0]);
    }
}

TEST_F(WindowRecordingTest, ResetDuringARunStartsANewFileAndNoRecLeavesNone) {
    start();
    form->bLogCtl->click();
    form->run().Timer1Timer();
    form->bReset->click();
    form->run().Timer1Timer();
    form->close();
    ASSERT_TRUE(written());
    const auto files = recordingFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
        const recording::Recording recorded = recording::readRecording(file);
        EXPECT_EQ(tickRows(recorded, 1).size(), 1u) << file;
        EXPECT_TRUE(recorded.ended) << file;
    }
    for (const std::string& file : files) std::filesystem::remove(file);

    for (const char* noRec : {"/NOREC", "-norec"}) {
        start({noRec});
        EXPECT_EQ(form->runRecording(), nullptr);
        form->bLogCtl->click();
        form->run().Timer1Timer();
        form->bLogCtl->click();
        EXPECT_TRUE(recordingFiles().empty()) << noRec;
    }
}

// Pulses after the last tick are not lost: a stop, a reset and closing the window write the
// interval in progress as a last row before "# ended", and so do pulses that came while the
// ticks failed on a bad interval text.
TEST_F(WindowRecordingTest, TheIntervalInProgressIsALastRowBeforeTheEnd) {
    enum class End { stop, reset, close, badIntervalThenStop };
    const std::pair<const char*, End> cases[] = {{"stop", End::stop},
                                                 {"reset", End::reset},
                                                 {"close", End::close},
                                                 {"bad interval", End::badIntervalThenStop}};
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        for (const std::string& file : recordingFiles()) std::filesystem::remove(file);
        start();
        form->bLogCtl->click();
        pulse(1'000'000'000);
        ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 1; }));
        form->run().Timer1Timer();
        pulse(2'000'000'000);
        pulse(2'500'000'000);
        ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 3; }));
        int32_t expectedTotal = 3;
        switch (end) {
            case End::stop:
                form->bLogCtl->click();
                break;
            case End::reset:
                form->bReset->click();
                break;
            case End::close:
                form->close();
                break;
            case End::badIntervalThenStop:
                form->eIntervall->setText("zehn");
                EXPECT_THROW(form->run().Timer1Timer(), ConvertError);
                pulse(3'000'000'000);
                ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 4; }));
                expectedTotal = 4;
                form->bLogCtl->click();
                break;
        }
        ASSERT_TRUE(written());
        // The run's first file: the one whose first row has the first pulse.
        std::optional<recording::Recording> first;
        for (const std::string& file : recordingFiles()) {
            recording::Recording recorded = recording::readRecording(file);
            if (!recorded.rows.empty() && recorded.rows[0].pulses == 1) first = recorded;
        }
        ASSERT_TRUE(first) << "no file with the run's first tick";
        ASSERT_EQ(first->rows.size(), 2u);
        EXPECT_EQ(first->rows[1].pulses, expectedTotal - 1);
        EXPECT_EQ(first->rows[1].total, expectedTotal);
        EXPECT_EQ(first->rows[1].startUnixMs, first->rows[0].endUnixMs);
        EXPECT_GE(first->rows[1].endUnixMs, first->rows[1].startUnixMs);
        EXPECT_TRUE(first->ended);
        form.reset();
    }
}

TEST_F(WindowRecordingTest, AFailureToWriteIsSaidOnceAndTheRunGoesOn) {
    // A folder below a regular file can never be made.
    writeBytes(recordings.file("file"), "x");
    app::StartOptions options;
    options.programPath = "vadrel-terminal";
    options.screenWidth = [] { return 1600; };
    options.breakPulse = std::chrono::milliseconds(0);
    options.installMessageBoxes = false;
    options.recordingFolder = recordings.file("file/recordings");
    form = std::make_unique<app::TForm1>(std::move(options));
    form->FormCreate();
    form->bLogCtl->click();
    for (int i = 0; i < 3; ++i) form->run().Timer1Timer();
    ASSERT_TRUE(processUntil([&] { return !boxes.messages.empty(); }));
    processUntil([] { return false; }, 300);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].find("Aufzeichnung kann nicht geschrieben werden"),
              std::string::npos);
    EXPECT_NE(boxes.messages[0].find("Not a directory"), std::string::npos) << boxes.messages[0];
    EXPECT_EQ(form->bLogCtl->text(), "stopp");
    EXPECT_EQ(memoLines().back(), "3:0 0");
}

TEST_F(WindowRecordingTest, TheFileMenuKeepsItsItemsAndAddsTheNewOnesAfterSaveAs) {
    start();
    QMenu* datei = form->menuBar()->actions()[0]->menu();
    std::vector<std::string> texts;
    for (QAction* action : datei->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Ö&ffnen...", "&Speichern", "Speichern &unter...",
                                        "&Aufzeichnung öffnen...", "E&xportieren (CSV)...", "-",
                                        "&Drucken...", "Drucker&einrichtung...", "-", "&Beenden"}));
}

TEST_F(WindowRecordingTest, AReopenedRecordingChartsTheRunsBarsAndARunGoesOnBesideIt) {
    start();
    form->bLogCtl->click();
    pulse(1'000'000'000);
    ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 1; }));
    form->run().Timer1Timer();
    form->run().Timer1Timer();
    form->bLogCtl->click();
    ASSERT_TRUE(written());
    const std::string path = recordingFiles().at(0);

    // Two ticks, and the stop's last row when the stop came a millisecond or more after the
    // second tick (a busy machine).
    const std::size_t rows = recording::readRecording(path).rows.size();
    ASSERT_TRUE(rows == 2 || rows == 3) << rows;

    form->bLogCtl->click();  // a second run, in progress while the first is reopened
    form->recordingMenu().loadRecording(path);
    EXPECT_EQ(form->Chart1->count(), rows);
    EXPECT_NEAR(form->Chart1->y(0), 0.01, 1e-12);
    EXPECT_EQ(form->Chart1->y(1), 0);
    EXPECT_TRUE(form->Chart1->dateTimeX());
    EXPECT_EQ(form->Chart1->title(), std::filesystem::path(path).filename().string());
    EXPECT_EQ(memoLines().front(), "# Vadrel Terminal 1.0 recording");
    const std::size_t lines = form->Memo1->count();
    form->run().Timer1Timer();
    EXPECT_EQ(form->Memo1->count(), lines + 1);
    EXPECT_EQ(form->Chart1->count(), rows + 1);
    EXPECT_EQ(form->bLogCtl->text(), "stopp");

    const std::string exported = recordings.file("bars.csv");
    form->recordingMenu().exportTo(exported);
    const std::string text = readBytes(exported);
    EXPECT_EQ(text.substr(0, 4), "x,y\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(rows) + 2);

    writeBytes(recordings.file("data.txt"), "[DATA]\n0,12\n");
    EXPECT_THROW(form->recordingMenu().loadRecording(recordings.file("data.txt")),
                 recording::NotARecordingError);

    // The next run's chart is the run's again.
    form->bLogCtl->click();
    form->bLogCtl->click();
    EXPECT_EQ(form->Chart1->title(), "TChart");
}

// A crash's NUL bytes in a recording: the rows after them are charted, and the box counts the
// unreadable lines in the right number.
TEST_F(WindowRecordingTest, AReopenedRecordingWithNulBytesSaysHowManyLinesAreUnreadable) {
    start();
    const std::string head =
        "# Vadrel Terminal 1.0 recording\n"
        "start_utc,end_utc,interval_ms,pulses,total,usv_h\n"
        "2026-12-23T13:45:00.000Z,2026-12-23T13:46:00.000Z,60000,25,25,0.25\n";
    const std::string row = "2026-12-23T13:46:00.000Z,2026-12-23T13:47:00.000Z,60000,30,55,0.3\n";
    writeBytes(recordings.file("one.csv"), head + std::string(100, '\0') + row);
    form->recordingMenu().loadRecording(recordings.file("one.csv"));
    EXPECT_EQ(form->Chart1->count(), 2u);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "1 Zeile der Aufzeichnung ist unlesbar und fehlt im Diagramm.");
}

// What a publishing sink attaches to: every row of every file of a run, once it is on the disk,
// in order; nothing after its attachment is gone.
TEST_F(WindowRecordingTest, ASinkHearsEveryRowOnceItIsOnTheDiskUntilItDetaches) {
    struct Sink final : recording::DurableRowObserver {
        void rowDurable(const recording::DurableRow& row) override {
            const bool onDisk =
                readFile(row.path).find(recording::rowText(row.row)) != std::string::npos;
            std::lock_guard lock(mutex);
            rows.emplace_back(row.path, row.number, onDisk);
        }
        static std::string readFile(const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return {std::istreambuf_iterator<char>(in), {}};
        }
        std::vector<std::tuple<std::string, int64_t, bool>> heard() {
            std::lock_guard lock(mutex);
            return rows;
        }
        std::mutex mutex;
        std::vector<std::tuple<std::string, int64_t, bool>> rows;
    } sink;
    start();
    Attachment attached = form->durableRows().attach(sink);
    form->bLogCtl->click();
    form->run().Timer1Timer();
    form->bReset->click();  // a new file
    form->run().Timer1Timer();
    form->run().Timer1Timer();
    form->bLogCtl->click();
    ASSERT_TRUE(written());
    ASSERT_EQ(recordingFiles().size(), 2u);
    // Each file's rows in order, each on the disk when told, and as many as the file holds (the
    // ticks', and a last row when the stop or the reset cut an interval); the first file first.
    const auto heard = sink.heard();
    std::vector<std::string> filesHeard;
    for (const auto& [path, number, onDisk] : heard) {
        if (filesHeard.empty() || filesHeard.back() != path) {
            filesHeard.push_back(path);
            EXPECT_EQ(number, 1) << path;
        }
        EXPECT_TRUE(onDisk) << path << " row " << number;
    }
    ASSERT_EQ(filesHeard.size(), 2u);
    std::size_t index = 0;
    for (const std::string& path : filesHeard) {
        const std::size_t rows = recording::readRecording(path).rows.size();
        for (std::size_t row = 1; row <= rows; ++row, ++index) {
            ASSERT_LT(index, heard.size());
            EXPECT_EQ(std::get<0>(heard[index]), path);
            EXPECT_EQ(std::get<1>(heard[index]), static_cast<int64_t>(row));
        }
    }
    EXPECT_EQ(index, heard.size());
    EXPECT_GE(heard.size(), 3u) << "one tick in the first file, two in the second";
    attached.reset();
    form->bLogCtl->click();
    form->run().Timer1Timer();
    form->bLogCtl->click();
    ASSERT_TRUE(written());
    EXPECT_EQ(sink.heard().size(), heard.size());
}

}  // namespace
}  // namespace vadrel::testing
