// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include "app/command_line.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/textconv.h"
#include "recording/attach.h"

namespace vadrel::app {

// The window's client area: children at absolute designed positions; the chart is anchored to
// all four sides.
class ClientArea : public QWidget {
  public:
    explicit ClientArea(QWidget* parent) : QWidget(parent) {}
    std::function<void()> onResize;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
};

namespace {
constexpr QPoint kDesignedPosition(484, 44);
constexpr int kDesignedClientWidth = 1289;
constexpr int kDesignedAreaHeight = 904;  // client height above the status bar
constexpr QRect kChartDesigned(160, 352, 1118, 499);
constexpr int kChartRightMargin = kDesignedClientWidth - (160 + 1118);
constexpr int kChartBottomMargin = kDesignedAreaHeight - (352 + 499);
constexpr std::size_t kCtsMethodPanel = 1;  // the widest panel: how the port counts CTS

QLabel* autoSizedLabel(QWidget* parent, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// An edit field with its label above it, as a labelled edit places it.
QLineEdit* labelledEdit(QWidget* parent, const char* label, const char* text, QRect geometry,
                        QLabel*& labelOut) {
    auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
    edit->setGeometry(geometry);
    labelOut = new QLabel(QString::fromUtf8(label), parent);
    labelOut->adjustSize();
    labelOut->move(geometry.left(), geometry.top() - labelOut->height() - 3);
    labelOut->setBuddy(edit);
    return edit;
}
// The designed boxes start 1 px below a caption 15 px high; a style whose caption and frame line
// take more room moves them down by the difference, and the frame grows by as much.
void placeInsideFrame(QGroupBox* group, std::initializer_list<QWidget*> boxes) {
    constexpr int kDesignedFirstTop = 16;
    group->ensurePolished();
    const int shift = std::max(0, group->contentsRect().top() + 1 - kDesignedFirstTop);
    if (shift == 0) return;
    for (QWidget* box : boxes) box->move(box->x(), box->y() + shift);
    group->resize(group->width(), group->height() + shift);
}
}  // namespace

QIcon programIcon() {
    QIcon icon;
    for (const char* file : {":/icons/vadrel-terminal-48.png", ":/icons/vadrel-terminal-256.png"})
        if (QFile::exists(file)) icon.addFile(file);
    return icon.isNull() ? QIcon::fromTheme("vadrel-terminal") : icon;
}

TForm1::TForm1(StartOptions options)
    : options_(std::move(options)),
      title_(QString::fromStdString(vadrel::applicationTitle(options_.programPath))) {
    setWindowTitle("Vadrel Terminal 1.0");
    QFont font("Sans Serif");
    font.setPointSize(8);
    setFont(font);
    client_ = new ClientArea(this);
    setCentralWidget(client_);
    buildControls();
    buildMenu();
    move(kDesignedPosition);
    resize(kDesignedClientWidth,
           kDesignedAreaHeight + StatusBar1->sizeHint().height() + menuBar()->sizeHint().height());
    client_->onResize = [this] { layoutAnchoredChart(); };
    if (options_.installMessageBoxes) {
        boxes_ = std::make_unique<QtMessages>(this, title_);
        setMessages(boxes_.get());
    }
    fileMenu_ = std::make_unique<files::FileMenu>(files::FileMenuControls{
        .Form1 = this,
        .Chart1 = Chart1,
        .memo = *Memo1,
        .series = *Chart1,
        .OpenDialog1 =
            [this](const std::string& proposed) { return files::runOpenDialog(this, proposed); },
        .SaveDialog1 = [this] { return files::runSaveDialog(this); },
        .screenWidth = [this] { return screenWidth(); },
    });
    connect(ffnen1, &QAction::triggered, this,
            [this] { guarded([this] { fileMenu_->ffnen1Click(); }); });
    connect(Speichern1, &QAction::triggered, this,
            [this] { guarded([this] { fileMenu_->Speichern1Click(); }); });
    connect(Speichernunter1, &QAction::triggered, this,
            [this] { guarded([this] { fileMenu_->Speichernunter1Click(); }); });
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
    printMenu_ = std::make_unique<printing::PrintMenu>(printing::PrintMenuControls{
        .Form1 = this,
        .content = [this] { return printContent(); },
        .printDialog = [this](QPrinter& p) { return printing::runPrintDialog(this, p); },
        .pageSetupDialog = [this](QPrinter& p) { return printing::runPageSetupDialog(this, p); },
        .confirm = {},
    });
    connect(printAction, &QAction::triggered, this,
            [this] { guarded([this] { printMenu_->print(); }); });
    connect(pageSetupAction, &QAction::triggered, this,
            [this] { guarded([this] { printMenu_->setUpPage(); }); });

    const std::string recordingFolder = options_.recordingFolder.empty()
                                            ? recording::defaultRecordingFolder()
                                            : options_.recordingFolder;
    recordingMenu_ = std::make_unique<recording::RecordingMenu>(recording::RecordingMenuControls{
        .Chart1 = Chart1,
        .memo = *Memo1,
        .series = *Chart1,
        .openDialog =
            [this](const std::string& folder) {
                return recording::runRecordingOpenDialog(this, folder);
            },
        .exportDialog = [this] { return recording::runExportDialog(this); },
        .recordingFolder = recordingFolder,
    });
    connect(openRecordingAction, &QAction::triggered, this,
            [this] { guarded([this] { recordingMenu_->openRecording(); }); });
    connect(exportCsvAction, &QAction::triggered, this,
            [this] { guarded([this] { recordingMenu_->exportCsv(); }); });
}

TForm1::~TForm1() {
    // The run ends while everything it tells still exists: the recording writes its end line.
    // The members then go in reverse order (see the header), the controls after them.
    if (run_) run_->shutDown();
    if (boxes_) setMessages(nullptr);
}

void TForm1::buildControls() {
    lCommstr0 = autoSizedLabel(client_, "lCommstr0", 168, 8);
    lCommstr1 = autoSizedLabel(client_, "lCommstr1", 168, 24);
    lCommstr2 = autoSizedLabel(client_, "lCommstr2", 168, 40);
    lModemStatus = autoSizedLabel(client_, "Modemstatus", 720, 0);

    Memo1 = new widgets::LogView(client_);
    Memo1->setGeometry(168, 64, 545, 233);
    Memo1->add("");  // the designed text area holds one empty line until start-up clears it

    Chart1 = new widgets::BarChart(client_);
    Chart1->setGeometry(kChartDesigned);
    Chart1->setVisible(false);

    cLog = new QCheckBox("Log", client_);
    cLog->setGeometry(648, 304, 57, 17);
    cLog->setChecked(true);
    bReset = new QPushButton("Reset", client_);
    bReset->setGeometry(288, 304, 49, 25);
    bLogCtl = new QPushButton("run", client_);
    bLogCtl->setGeometry(168, 304, 81, 25);

    GroupBox1 = new QGroupBox("ModemControl", client_);
    GroupBox1->setGeometry(720, 104, 81, 89);
    cDTR = new QCheckBox("DTR", GroupBox1);
    cDTR->setGeometry(8, 16, 49, 17);
    cRTS = new QCheckBox("RTS", GroupBox1);
    cRTS->setGeometry(8, 40, 49, 17);
    cBreak = new QCheckBox("Break", GroupBox1);
    cBreak->setGeometry(8, 64, 65, 17);
    placeInsideFrame(GroupBox1, {cDTR, cRTS, cBreak});

    eCOM = labelledEdit(client_, "COM-Port", "1", QRect(728, 272, 121, 21), eCOMLabel);
    eCOM->installEventFilter(this);
    eIntervall =
        labelledEdit(client_, "Intervall[ms]", "21500", QRect(832, 112, 81, 21), eIntervallLabel);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    for (int width : {50, 80, 50, 50}) {
        auto* panel = new QLabel(StatusBar1);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(width);
        StatusBar1->addWidget(panel);
        StatusBar1Panels.push_back(panel);
    }
    StatusBar1->setFixedHeight(19);
    setStatusBar(StatusBar1);

    setTabOrder(Memo1, Chart1);
    setTabOrder(Chart1, cLog);
    setTabOrder(cLog, bReset);
    setTabOrder(bReset, bLogCtl);
    setTabOrder(bLogCtl, cDTR);
    setTabOrder(cDTR, cRTS);
    setTabOrder(cRTS, cBreak);
    setTabOrder(cBreak, eCOM);
    setTabOrder(eCOM, eIntervall);
}

void TForm1::buildMenu() {
    QMenu* datei = menuBar()->addMenu("&Datei");
    ffnen1 = datei->addAction(QString::fromUtf8("Ö&ffnen..."));
    ffnen1->setShortcut(QKeySequence::Open);
    Speichern1 = datei->addAction("&Speichern");
    Speichern1->setShortcut(QKeySequence::Save);
    Speichernunter1 = datei->addAction("Speichern &unter...");
    Speichernunter1->setShortcut(QKeySequence::SaveAs);
    openRecordingAction = datei->addAction(QString::fromUtf8("&Aufzeichnung öffnen..."));
    exportCsvAction = datei->addAction("E&xportieren (CSV)...");
    datei->addSeparator();
    printAction = datei->addAction("&Drucken...");
    printAction->setShortcut(QKeySequence::Print);
    pageSetupAction = datei->addAction("Drucker&einrichtung...");
    datei->addSeparator();
    quitAction = datei->addAction("&Beenden");
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));  // not every desktop binds Quit
    // An empty menu would not open with Alt+R.
    chooseAPort =
        menuBar()->addMenu("&RS232")->addAction(QString::fromUtf8("&Anschluss wählen..."));
    QMenu* messung = menuBar()->addMenu("&Messung");
    showStatisticsAction = messung->addAction("&Statistik...");
    publishingAction = messung->addAction("&Veröffentlichen...");
}

void TForm1::layoutAnchoredChart() {
    Chart1->setGeometry(kChartDesigned.left(), kChartDesigned.top(),
                        std::max(0, client_->width() - kChartDesigned.left() - kChartRightMargin),
                        std::max(0, client_->height() - kChartDesigned.top() - kChartBottomMargin));
}

printing::PrintContent TForm1::printContent() const {
    return {
        .title = windowTitle(),
        .settingsLines = {lCommstr0->text(), lCommstr1->text(), lCommstr2->text(),
                          eIntervallLabel->text() + ": " + eIntervall->text()},
        .chart = Chart1->isHidden() ? nullptr : Chart1,
        .log = Memo1,
        .printedAt = QDateTime::currentDateTime(),
    };
}

int TForm1::screenWidth() const {
    if (options_.screenWidth) return options_.screenWidth();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

void TForm1::FormCreate() {
    resize(screenWidth() >= 1048 ? 1024 : 800, height());

    // What the last start left; the command line still has the last word.
    const WindowMemory memory = options_.keepWindowState ? loadWindowMemory() : WindowMemory{};
    if (memory.intervalText) eIntervall->setText(*memory.intervalText);
    if (memory.logChecked) cLog->setChecked(*memory.logChecked);
    bool portOnCommandLine = false;
    for (const CommandLineAction& action : parseCommandLine(options_.arguments)) {
        switch (action.kind) {
            case CommandLineAction::Kind::setPortText:
                eCOM->setText(QString::fromStdString(action.value));
                portOnCommandLine = true;
                break;
            case CommandLineAction::Kind::loadDataFile:
                guarded([&] { fileMenu_->Loaddata(action.value); });
                break;
            case CommandLineAction::Kind::setInterval:
                eIntervall->setText(QString::fromStdString(action.value));
                break;
            case CommandLineAction::Kind::noLog:
                cLog->setChecked(false);
                break;
            case CommandLineAction::Kind::noRecording:
                recordingWanted_ = false;
                break;
        }
    }

    if (memory.portText && !portOnCommandLine) eCOM->setText(*memory.portText);

    context_.values.perfFreq = queryPerformanceFrequency();

    // The method's longest text has to fit its panel; the designed 80 pixels may be too few
    // for the font.
    QLabel* methodPanel = StatusBar1Panels[kCtsMethodPanel];
    const int needed = methodPanel->fontMetrics().horizontalAdvance("Abtastung 1 kHz") +
                       2 * methodPanel->frameWidth() + 6;
    if (needed > methodPanel->width()) methodPanel->setFixedWidth(needed);
    ctsStatus_ = std::make_unique<serial::CtsStatus>(methodPanel);
    portConnection_ = std::make_unique<serial::PortConnection>(context_.connection, *Memo1, [this] {
        portReadout_->ShowCom();
        ctsStatus_->show(context_.connection.hComPort);
    });
    portConnection_->breakPulse = options_.breakPulse;
    portConnection_->opened = [this](const serial::PortHandle& port) { ctsStatus_->show(port); };
    portMenu_ = std::make_unique<serial::PortMenu>(
        eCOM, options_.listPorts ? options_.listPorts : [] { return serial::listPorts(); },
        [this] { guarded([this] { eCOMKeyUp(); }); });
    guarded([this] { portConnection_->LoginCom(eCOM->text().toStdString()); });

    ledPanel = new serial::tmypanel(client_, lModemStatus, 4, serial::skyBlue());
    lineBoxes_ =
        std::make_unique<serial::LineBoxes>(context_.connection, ledPanel, cDTR, cRTS, cBreak);
    portReadout_ = std::make_unique<serial::PortReadout>(
        context_.connection, eCOM, lCommstr0, lCommstr1, lCommstr2, ledPanel, modemLines());

    guarded([this] { portConnection_->Init(); });

    run_ = std::make_unique<acquisition::MeasurementRun>(
        acquisition::RunWidgets{
            .bLogCtl = bLogCtl,
            .bReset = bReset,
            .eIntervall = eIntervall,
            .cLog = cLog,
            .cDTR = cDTR,
            .cRTS = cRTS,
            .Chart1 = Chart1,
            .series = *Chart1,
            .memo = *Memo1,
            .modemLines = modemLines(),
            .portConnection = *portConnection_,
            .decimalSeparator = systemDecimalSeparator(),
        },
        context_);
    runInWindowAttached_ = run_->attach(runInWindow_);

    placeWindow(memory);
    statistics_ = std::make_unique<statistics::StatisticsPart>(statistics::StatisticsPartControls{
        .mainWindow = this,
        .statusBar = StatusBar1,
        .run = *run_,
        .decimalSeparator = systemDecimalSeparator(),
    });
    connect(showStatisticsAction, &QAction::triggered, this,
            [this] { guarded([this] { statistics_->showStatistics(); }); });
    publishing_ = std::make_unique<publishing::PublishingPart>(publishing::PublishingPartControls{
        .mainWindow = this,
        .statusBar = StatusBar1,
        .recordingsFolder = options_.recordingFolder.empty() ? recording::defaultRecordingFolder()
                                                             : options_.recordingFolder,
        .statistics = statistics_->statistics().model().settings(),
        .intervalMs =
            [this] {
                int32_t interval = 0;
                return tryStrToInt(eIntervall->text().toStdString(), interval) ? interval : 1000;
            },
        .kinds =
            [this] {
                auto kinds = publishing::standardSinkKinds();
                kinds.push_back(web::webSinkKind(
                    [this](const web::WebSettings& settings) { return web_->apply(settings); }));
                return kinds;
            }(),
    });
    statistics_->onSettingsChanged = [this](const statistics::StatisticsSettings& settings) {
        publishing_->statisticsChanged(settings);
    };
    publishingAttached_ = durableRows_.attach(publishing_->outbox());
    connect(publishingAction, &QAction::triggered, this,
            [this] { guarded([this] { publishing_->showPublishing(); }); });
    connect(chooseAPort, &QAction::triggered, this, [this] {
        eCOM->setFocus();
        portMenu_->button()->trigger();
    });
    nameForScreenReaders();
    web_ = std::make_unique<web::WebPart>(web::WebPartSources{
        .attachToRun =
            [this](acquisition::RunObserver& observer) { return run_->attach(observer); },
        .durableRows = durableRows_,
        .statistics = statistics_->statistics().model().settings(),
        .run = {.recorded = recordingWanted_,
                .utcMs = options_.utcMs,
                .settings = [this] { return statistics_->statistics().model().settings(); }},
        .recordingsFolder = options_.recordingFolder.empty() ? recording::defaultRecordingFolder()
                                                             : options_.recordingFolder,
    });
    if (const std::string problem = web_->apply(web::loadWebSettings()); !problem.empty())
        messages().showMessage(problem);
    if (recordingWanted_) startRecording();
}

void TForm1::startRecording() {
    recording::RecordingOptions options;
    if (!options_.recordingFolder.empty()) options.folder = options_.recordingFolder;
    // Said once in a box on the window thread; the run goes on.
    options.events.failed = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [text] { messages().showMessage(text); }, Qt::QueuedConnection);
    };
    options.events.rowDurable = durableRows_.hook();
    recording_ = std::make_unique<recording::RunRecording>(std::move(options));
    recordingObserver_ = std::make_unique<recording::RecordingObserver>(*recording_);
    recordingAttached_ = run_->attach(*recordingObserver_);
}

void TForm1::RunInWindow::runStarted(const acquisition::RunStart& start) {
    if (!start.afterReset) form.recordingMenu_->runStarted();
}

void TForm1::RunInWindow::watchingPort() {
    form.ctsStatus_->runStarted(form.context_.connection.hComPort,
                                form.context_.connection.comName);
}

void TForm1::eCOMKeyUp() {
    run_->switchPort(eCOM->text().toStdString());
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (run_) run_->shutDown();
    rememberWindow();
    QMainWindow::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (placedWithFrame_) return;
    placedWithFrame_ = true;
    // The window manager's frame is known only once it has framed the window: fit again with it,
    // so the title bar does not end above the screen or the status bar below it.
    QTimer::singleShot(300, this, [this] {
        const QRect available = availableArea();
        const QRect frame = frameGeometry();
        const QRect inner = geometry();
        if (available.isEmpty() || available.contains(frame)) return;
        const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                               frame.right() - inner.right(), frame.bottom() - inner.bottom());
        setGeometry(fitOnScreen(inner, available, margins));
    });
}

QRect TForm1::availableArea() const {
    if (options_.availableArea) return options_.availableArea();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void TForm1::placeWindow(const WindowMemory& memory) {
    const QRect available = availableArea();
    if (available.isEmpty()) return;
    if (memory.geometry) {
        setGeometry(fitOnScreen(*memory.geometry, available));
        return;
    }
    const QRect fitted = fitOnScreen(QRect(kDesignedPosition, size()), available);
    resize(fitted.size());
    move(fitted.topLeft());
}

void TForm1::rememberWindow() const {
    if (!options_.keepWindowState) return;
    saveWindowMemory({
        .geometry = normalGeometry(),
        .portText = eCOM->text(),
        .intervalText = eIntervall->text(),
        .logChecked = cLog->isChecked(),
    });
}

void TForm1::nameForScreenReaders() {
    Memo1->setAccessibleName("Protokoll");
    Chart1->setAccessibleName("Diagramm der Dosisleistung");
    Chart1->setAccessibleDescription(
        QString::fromUtf8("Balken der Dosisleistung je Messintervall, µSv/h über der Uhrzeit"));
    // The line edit makes a tool button of the drop-down's action.
    for (QToolButton* button : eCOM->findChildren<QToolButton*>())
        if (button->defaultAction() == portMenu_->button() ||
            button->icon().cacheKey() == portMenu_->button()->icon().cacheKey())
            button->setAccessibleName("Serielle Ports auflisten");
    portMenu_->button()->setText("Serielle Ports auflisten");
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eCOM) {
        // X delivers a held key's repeats as release/press pairs, and the release of the key
        // that closed a message box lands here too: neither is a key-up of this field.
        // Only key events may be taken as QKeyEvent.
        const auto key = [event] { return static_cast<const QKeyEvent*>(event); };
        switch (event->type()) {
            case QEvent::KeyPress:
                if (!key()->isAutoRepeat()) keysPressedInCom_.insert(key()->key());
                break;
            case QEvent::KeyRelease:
                if (!key()->isAutoRepeat() && keysPressedInCom_.erase(key()->key()) > 0 && run_)
                    guarded([this] { eCOMKeyUp(); });
                break;
            case QEvent::FocusOut:
                keysPressedInCom_.clear();
                break;
            default:
                break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace vadrel::app
