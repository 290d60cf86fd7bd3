// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls at their designed places, the menu, and the start-up sequence.
// The work is done by the parts it composes.
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acquisition/qt/measurement_run.h"
#include "acquisition/run_context.h"
#include "app/printing/print_menu.h"
#include "app/qt_messages.h"
#include "app/widgets/bar_chart.h"
#include "app/widgets/log_view.h"
#include "app/window_memory.h"
#include "files/qt/file_menu.h"
#include "publishing/qt/publishing_part.h"
#include "recording/attach.h"
#include "recording/qt/recording_menu.h"
#include "recording/run_recording.h"
#include "serial/modem_lines.h"
#include "serial/port_connection.h"
#include "serial/port_list.h"
#include "serial/qt/cts_status.h"
#include "serial/qt/lamp_panel.h"
#include "serial/qt/line_boxes.h"
#include "serial/qt/port_menu.h"
#include "serial/qt/port_readout.h"
#include "statistics/qt/statistics_part.h"
#include "web/qt/web_part.h"
#include "web/qt/web_section.h"

namespace vadrel::app {

class ClientArea;

// The program's icon for its windows: the one built into the program, else the theme's.
QIcon programIcon();

struct StartOptions {
    std::vector<std::string> arguments;  // the command line after the program's name
    std::string programPath;             // for the application title
    std::function<int()> screenWidth;    // empty: the primary screen's width
    std::chrono::milliseconds breakPulse{500};
    bool installMessageBoxes = true;  // false: tests keep their own recorder
    std::function<std::vector<serial::PortEntry>()> listPorts;  // empty: the machine's ports
    std::string recordingFolder;           // empty: the user's recordings folder
    std::function<QRect()> availableArea;  // empty: the primary screen's free area
    // Keep the place, size, port, interval and Log box between starts (the program does; tests
    // that look at the first start's designed state do not).
    bool keepWindowState = false;
    // The time of day in milliseconds since 1970 for the web page's intervals of an unrecorded
    // run; empty: the system's (a benchmark runs a year on a clock of its own).
    std::function<int64_t()> utcMs;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(StartOptions options);
    ~TForm1() override;

    // The creation handler: width, command line, counter frequency, port, lamps, Init.
    void FormCreate();

    // Controls, by their designed names.
    QLabel* lCommstr0;
    QLabel* lCommstr1;
    QLabel* lCommstr2;
    QLabel* lModemStatus;
    widgets::LogView* Memo1;
    widgets::BarChart* Chart1;
    QStatusBar* StatusBar1;
    std::vector<QLabel*> StatusBar1Panels;  // the status bar's four panels, left to right
    QCheckBox* cLog;
    QPushButton* bReset;
    QPushButton* bLogCtl;
    QGroupBox* GroupBox1;
    QCheckBox* cDTR;
    QCheckBox* cRTS;
    QCheckBox* cBreak;
    QLineEdit* eCOM;
    QLabel* eCOMLabel;
    QLineEdit* eIntervall;
    QLabel* eIntervallLabel;
    serial::tmypanel* ledPanel = nullptr;

    QAction* ffnen1;
    QAction* Speichern1;
    QAction* Speichernunter1;
    QAction* openRecordingAction;
    QAction* exportCsvAction;
    QAction* printAction;
    QAction* pageSetupAction;
    QAction* quitAction;
    QAction* showStatisticsAction;
    QAction* publishingAction;
    QAction* chooseAPort;  // RS232 → "Anschluss wählen...": the COM-Port field's drop-down

    // Every key released in the COM-Port field: the run switches to the port it names.
    void eCOMKeyUp();

    // The parts; the serial and run parts exist once FormCreate has run.
    files::FileMenu& fileMenu() { return *fileMenu_; }
    printing::PrintMenu& printMenu() { return *printMenu_; }
    serial::PortConnection& portConnection() { return *portConnection_; }
    serial::PortMenu& portMenu() { return *portMenu_; }
    serial::ModemLines& modemLines() { return lineBoxes_->lines(); }
    serial::PortReadout& portReadout() { return *portReadout_; }
    acquisition::MeasurementRun& run() { return *run_; }
    // The port and the shared values of this window's runs.
    acquisition::RunContext& runContext() { return context_; }
    statistics::StatisticsPart& statistics() { return *statistics_; }
    publishing::PublishingPart& publishing() { return *publishing_; }
    recording::RecordingMenu& recordingMenu() { return *recordingMenu_; }
    // Null when /NOREC turned the recording off.
    recording::RunRecording* runRecording() { return recording_.get(); }
    // Each recorded row once it is on the disk, for the publishing sinks (the writer's thread).
    recording::DurableRows& durableRows() { return durableRows_; }
    web::WebPart* webPart() { return web_.get(); }
    const QString& applicationTitle() const { return title_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void buildMenu();
    void layoutAnchoredChart();
    printing::PrintContent printContent() const;
    int screenWidth() const;
    QRect availableArea() const;
    void placeWindow(const WindowMemory& memory);
    void rememberWindow() const;
    void nameForScreenReaders();
    void startRecording();

    // What the window shows of a run beside the log: the status bar's CTS method of every port
    // the run watches, and the chart of a new run (no longer a reopened recording's).
    struct RunInWindow final : acquisition::RunObserver {
        explicit RunInWindow(TForm1& form) : form(form) {}
        void watchingPort() override;
        void runStarted(const acquisition::RunStart& start) override;
        TForm1& form;
    };

    // Destroyed in reverse: the observers and their attachments before the run, the run before
    // the port parts, all of them before the context they share.
    acquisition::RunContext context_;
    StartOptions options_;
    QString title_;
    ClientArea* client_;
    std::unique_ptr<QtMessages> boxes_;
    std::unique_ptr<files::FileMenu> fileMenu_;
    std::unique_ptr<printing::PrintMenu> printMenu_;
    std::unique_ptr<recording::RecordingMenu> recordingMenu_;
    bool recordingWanted_ = true;
    std::unique_ptr<serial::LineBoxes> lineBoxes_;
    std::unique_ptr<serial::PortReadout> portReadout_;
    std::unique_ptr<serial::PortConnection> portConnection_;
    std::unique_ptr<serial::CtsStatus> ctsStatus_;
    std::unique_ptr<serial::PortMenu> portMenu_;
    std::unique_ptr<acquisition::MeasurementRun> run_;
    std::set<int> keysPressedInCom_;  // keys whose press the COM-Port field received
    bool placedWithFrame_ = false;
    RunInWindow runInWindow_{*this};
    Attachment runInWindowAttached_;
    std::unique_ptr<statistics::StatisticsPart> statistics_;
    // Fed by the recording's writer through durableRows_; outlives the recording.
    std::unique_ptr<publishing::PublishingPart> publishing_;
    // The station's web page, while its kept setting switches it on; fed through durableRows_.
    std::unique_ptr<web::WebPart> web_;
    recording::DurableRows durableRows_;  // outlives the recording's writer thread
    Attachment publishingAttached_;       // detached once the recording has written its last row
    std::unique_ptr<recording::RunRecording> recording_;
    std::unique_ptr<recording::RecordingObserver> recordingObserver_;
    Attachment recordingAttached_;
};

}  // namespace vadrel::app
