#include "app/headless_run.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "acquisition/shared_values.h"
#include "app/command_line.h"
#include "app/shutdown_signals.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/textconv.h"
#include "recording/attach.h"
#include "statistics/qt/statistics_settings.h"

namespace vadrel::app {

namespace {
// How long the end waits for the recording's last rows before it judges whether it worked.
constexpr std::chrono::seconds kLastRowsWait{3};
}  // namespace

void StreamLines::add(std::string_view line) {
    // The run's own failure lines are errors, not measurements: standard error.
    (line.starts_with("oops") ? err_ : out_).add(line);
}

HeadlessRun::HeadlessRun(HeadlessOptions options, LineOutput& out, LineOutput& err,
                         std::unique_ptr<publishing::Outbox> outbox)
    : options_(std::move(options)),
      err_(err),
      intervalMs_(strToInt(options_.intervalText)),
      lines_(out, err),
      run_(acquisition::RunControls{
          .memo = lines_,
          .series = bars_,
          .logChecked = [this] { return options_.logChecked; },
          .intervalText = [this] { return options_.intervalText; },
          .showChart = [] {},
          .setDtrBox =
              [this](bool on) {
                  serial::EscapeCommFunction(
                      port_, on ? serial::LineCommand::SETDTR : serial::LineCommand::CLRDTR);
              },
          .setRtsBox =
              [this](bool on) {
                  serial::EscapeCommFunction(
                      port_, on ? serial::LineCommand::SETRTS : serial::LineCommand::CLRRTS);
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
          .port = [this] { return port_; },
      }),
      outbox_(std::move(outbox)),
      statistics_(systemDecimalSeparator()),
      alarmLines_([&err](const std::string& line) { err.add(line); }) {
    statistics_.model().setSettings(statistics::loadStatisticsSettings());
    statistics_.addAlarmObserver(&alarmLines_);
    measurement().addTickObserver(&statistics_);
    // As in the window: Qt's default timer may fire 5 % early or late, every bar with it.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { guarded([this] { run_.Timer1Timer(); }); });
    if (options_.record) {
        recording::RecordingOptions recordingOptions;
        if (!options_.recordingFolder.empty()) recordingOptions.folder = options_.recordingFolder;
        recordingOptions.events.failed = [&err](const std::string& text) { err.add(text); };
        recordingOptions.events.recovered = [&err] {
            err.add("Die Aufzeichnung wird wieder geschrieben.");
        };
        if (outbox_)
            recordingOptions.events.rowDurable = [outbox = outbox_.get()](
                                                     const recording::DurableRow& row) {
                outbox->rowDurable(row);
            };
        recording_ = std::make_unique<recording::RunRecording>(std::move(recordingOptions));
        recordingTicks_ = recording::attachRecording(
            *recording_, measurement(), events(), [this] { return options_.portText; },
            [this] { return intervalMs_; });
    }
}

HeadlessRun::~HeadlessRun() {
    run_.shutDown();
    measurement().removeTickObserver(&statistics_);
}

// Opens the port, then the window's start: DTR cleared, RTS set, reset, watch CTS, watcher,
// timer.
bool HeadlessRun::start() {
    const std::string name = "COM" + options_.portText + ":";
    port_ = serial::CreateFile(name);
    if (!port_) {
        err_.add("Kann Comport " + name + " nicht öffnen");
        return false;
    }
    serial::SetupComm(port_, 128, 128);
    acquisition::shared().perfFreq = queryPerformanceFrequency();
    run_.bLogCtlClick();
    return run_.running();
}

void HeadlessRun::stop() {
    if (run_.running()) run_.bLogCtlClick();
}

bool HeadlessRun::recordingSucceeded() {
    if (!recording_) return true;
    recording_->writer().waitWritten(kLastRowsWait);
    return recording_->writer().everWritten();
}

int runHeadless(const std::vector<std::string>& args) {
    const HeadlessCommandLine commandLine = parseHeadlessCommandLine(args);
    if (commandLine.unknown) {
        std::fprintf(stderr, "Unbekannter Schalter \"%s\".\n\n%s", commandLine.unknown->c_str(),
                     usageText().c_str());
        return 2;
    }
    HeadlessOptions options = commandLine.options;
    int32_t interval = 0;
    if (!tryStrToInt(options.intervalText, interval) || interval <= 0) {
        std::fprintf(stderr, "Das Intervall \"%s\" ist keine Zahl von Millisekunden über 0.\n",
                     options.intervalText.c_str());
        return 2;
    }
    // A reader that went away ("| head -3") ends the log's lines, not the recording.
    std::signal(SIGPIPE, SIG_IGN);
    LineOutput err(STDERR_FILENO, "Standardfehlerausgabe", -1);
    LineOutput out(STDOUT_FILENO, "Standardausgabe", STDERR_FILENO);
    std::string problem;
    const std::string folder = options.recordingFolder.empty() ? recording::defaultRecordingFolder()
                                                               : options.recordingFolder;
    auto outbox = headlessOutbox({options.mqttUrl, options.station}, folder, interval, err, problem);
    if (!problem.empty()) {
        err.add(problem);
        err.finish(LineOutput::kDrainAtEnd);
        return 2;
    }
    if (outbox && !options.record) err.add("Ohne Aufzeichnung (/NOREC) wird nichts veröffentlicht.");
    int result = 0;
    {
        HeadlessRun run(std::move(options), out, err, std::move(outbox));
        ShutdownSignals shutdownSignals([&run] {
            run.stop();
            QCoreApplication::quit();
        });
        if (!run.start()) {
            result = 1;
        } else {
            QCoreApplication::exec();
            run.stop();
            if (!run.recordingSucceeded()) {
                err.add(
                    "Die Aufzeichnung konnte während des ganzen Laufs nicht geschrieben "
                    "werden.");
                result = kExitRecordingFailed;
            }
        }
    }
    out.finish(LineOutput::kDrainAtEnd);
    err.finish(LineOutput::kDrainAtEnd);
    return result;
}

}  // namespace vadrel::app
