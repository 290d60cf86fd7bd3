#include "app/headless_run.h"

#include <QCoreApplication>

#include "app/command_line.h"
#include "app/shutdown_signals.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/textconv.h"
#include "recording/attach.h"
#include "statistics/qt/statistics_settings.h"

namespace vadrel::app {

HeadlessOptions headlessOptions(const std::vector<std::string>& args) {
    HeadlessOptions options;
    for (const CommandLineAction& action : parseCommandLine(args)) {
        switch (action.kind) {
            case CommandLineAction::Kind::setPortText:
                options.portText = action.value;
                break;
            case CommandLineAction::Kind::setInterval:
                options.intervalText = action.value;
                break;
            case CommandLineAction::Kind::noLog:
                options.logChecked = false;
                break;
            case CommandLineAction::Kind::noRecording:
                options.record = false;
                break;
            case CommandLineAction::Kind::loadDataFile:
                break;  // nothing to chart without a window
        }
    }
    return options;
}

void StreamLines::add(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

HeadlessRun::HeadlessRun(HeadlessOptions options, std::FILE* out)
    : options_(std::move(options)),
      lines_(out),
      run_(acquisition::RunControls{
               .memo = lines_,
               .series = bars_,
               .logChecked = [this] { return options_.logChecked; },
               .intervalText = [this] { return options_.intervalText; },
               .showChart = [] {},
               .setDtrBox =
                   [this](bool on) {
                       serial::EscapeCommFunction(
                           context_.connection.hComPort,
                           on ? serial::LineCommand::SETDTR : serial::LineCommand::CLRDTR);
                   },
               .setRtsBox =
                   [this](bool on) {
                       serial::EscapeCommFunction(
                           context_.connection.hComPort,
                           on ? serial::LineCommand::SETRTS : serial::LineCommand::CLRRTS);
                   },
               .setButtonCaption = [](const std::string&) {},
               .startTimer = [this](int32_t ms) { timer_.start(ms); },
               .stopTimer = [this] { timer_.stop(); },
               .showModemStatus = [] {},
               .wakeWindow =
                   [this] {
                       QMetaObject::invokeMethod(
                           this, [this] { run_.handleReports(); }, Qt::QueuedConnection);
                   },
               .decimalSeparator = systemDecimalSeparator(),
           },
           context_),
      statistics_(systemDecimalSeparator()),
      alarmLines_(statistics::standardErrorAlarmWriter()) {
    statistics_.model().setSettings(statistics::loadStatisticsSettings());
    alarmLinesAttached_ = statistics_.attach(alarmLines_);
    statisticsAttached_ = run_.attach(statistics_);
    // As in the window: Qt's default timer may fire 5 % early or late, every bar with it.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { guarded([this] { run_.Timer1Timer(); }); });
    if (options_.record) {
        recording::RecordingOptions recordingOptions;
        if (!options_.recordingFolder.empty()) recordingOptions.folder = options_.recordingFolder;
        recordingOptions.events.failed = [](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        };
        recordingOptions.events.recovered = [] {
            std::fprintf(stderr, "Die Aufzeichnung wird wieder geschrieben.\n");
        };
        recordingOptions.events.rowDurable = durableRows_.hook();
        recording_ = std::make_unique<recording::RunRecording>(std::move(recordingOptions));
        recordingObserver_ = std::make_unique<recording::RecordingObserver>(*recording_);
        recordingAttached_ = run_.attach(*recordingObserver_);
    }
}

HeadlessRun::~HeadlessRun() {
    // While the recording still exists: it writes the run's end.
    run_.shutDown();
}

// Opens the port, then the window's start: DTR cleared, RTS set, reset, watch CTS, watcher,
// timer.
bool HeadlessRun::start() {
    const std::string name = "COM" + options_.portText + ":";
    serial::Connection& connection = context_.connection;
    connection.hComPort = serial::CreateFile(name);
    if (!connection.hComPort) {
        std::fprintf(stderr, "Kann Comport %s nicht öffnen\n", name.c_str());
        return false;
    }
    connection.comName = options_.portText;
    serial::SetupComm(connection.hComPort, 128, 128);
    context_.values.perfFreq = queryPerformanceFrequency();
    run_.bLogCtlClick();
    return run_.running();
}

void HeadlessRun::stop() {
    // A watcher that does not end in time is said on standard error; the shut-down ends it.
    guarded([this] {
        if (run_.running()) run_.bLogCtlClick();
    });
}

int runHeadless(const std::vector<std::string>& args) {
    HeadlessOptions options = headlessOptions(args);
    int32_t interval = 0;
    if (!tryStrToInt(options.intervalText, interval) || interval <= 0) {
        std::fprintf(stderr, "Das Intervall \"%s\" ist keine Zahl von Millisekunden über 0.\n",
                     options.intervalText.c_str());
        return 2;
    }
    int result = 0;
    {
        HeadlessRun run(std::move(options), stdout);
        if (!run.start()) {
            result = 1;
        } else {
            ShutdownSignals shutdownSignals([&run] {
                run.stop();
                QCoreApplication::quit();
            });
            QCoreApplication::exec();
        }
    }
    return result;
}

}  // namespace vadrel::app
