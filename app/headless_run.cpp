// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_run.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "app/command_line.h"
#include "app/shutdown_signals.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/textconv.h"
#include "publishing/interval_message.h"
#include "publishing/qt/publishing_settings_store.h"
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
      outbox_(std::move(outbox)),
      statistics_(systemDecimalSeparator()),
      alarmLines_([&err](const std::string& line) { err.add(line); }) {
    statistics_.model().setSettings(statistics::loadStatisticsSettings());
    alarmLinesAttached_ = statistics_.attach(alarmLines_);
    statisticsAttached_ = run_.attach(statistics_);
    // As in the window: Qt's default timer may fire 5 % early or late, every bar with it.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { guarded([this] { run_.Timer1Timer(); }); });
    if (!options_.webAddress.empty()) {
        std::string version = informationRequest({"--version"});
        if (!version.empty() && version.back() == '\n') version.pop_back();
        // The same station id as the sinks': /STATION, else the kept one, else the host's.
        std::string station = options_.station
                                  ? *options_.station
                                  : publishing::stationOf(publishing::loadPublishingSettings());
        feed_ = std::make_unique<web::StationFeed>(std::move(station), version);
    }
    if (options_.record) {
        recording::RecordingOptions recordingOptions;
        if (!options_.recordingFolder.empty()) recordingOptions.folder = options_.recordingFolder;
        recordingOptions.events.failed = [&err, feed = feed_.get()](const std::string& text) {
            err.add(text);
            if (feed) feed->setRecordingOk(false);
        };
        recordingOptions.events.recovered = [&err, feed = feed_.get()] {
            err.add("Die Aufzeichnung wird wieder geschrieben.");
            if (feed) feed->setRecordingOk(true);
        };
        // Publishing and the web page hear of a row once it is on the disk, in this order.
        recordingOptions.events.rowDurable = durableRows_.hook();
        if (outbox_) outboxAttached_ = durableRows_.attach(*outbox_);
        recording_ = std::make_unique<recording::RunRecording>(std::move(recordingOptions));
        recordingObserver_ = std::make_unique<recording::RecordingObserver>(*recording_);
        recordingAttached_ = run_.attach(*recordingObserver_);
    }
    if (feed_) {
        runFeed_ = std::make_unique<web::RunFeed>(
            *feed_, statistics_.model().settings(),
            web::RunFeedSources{.recorded = options_.record, .utcMs = {}, .settings = {}});
        runFeedAttached_ = run_.attach(*runFeed_);
        if (options_.record) {
            runFeedRowsAttached_ = durableRows_.attach(*runFeed_);
            if (outbox_) backlogAttached_ = durableRows_.attach(backlogOnPage_);
        }
    }
}

void HeadlessRun::BacklogOnPage::rowDurable(const recording::DurableRow&) {
    for (const publishing::SinkReport& report : run.outbox_->reports())
        run.feed_->setBacklog(report.label, report.status.waiting);
}

HeadlessRun::~HeadlessRun() {
    // While the recording still exists: it writes the run's end.
    run_.shutDown();
}

// Opens the port, then the window's start: DTR cleared, RTS set, reset, watch CTS, watcher,
// timer.
bool HeadlessRun::start() {
    if (feed_) {
        web::WebOptions webOptions;
        std::string problem;
        if (!web::parseServerAddress(options_.webAddress, webOptions.address, problem)) {
            err_.add("/HTTP: " + problem);
            return false;
        }
        webOptions.tokenFile = options_.webTokenFile;
        webOptions.recordingsFolder = options_.recordingFolder.empty()
                                          ? recording::defaultRecordingFolder()
                                          : options_.recordingFolder;
        web_ = std::make_unique<web::StationWeb>(*feed_, std::move(webOptions));
        if (!web_->problem().empty()) {
            err_.add(web_->problem());
            return false;
        }
        err_.add("Webseite auf Port " + std::to_string(web_->port()));
    }
    const std::string name = "COM" + options_.portText + ":";
    serial::Connection& connection = context_.connection;
    connection.hComPort = serial::CreateFile(name);
    if (!connection.hComPort) {
        err_.add("Kann Comport " + name + " nicht öffnen");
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
    if (web::ServerAddress address; !options.webAddress.empty()) {
        std::string problem;
        if (!web::parseServerAddress(options.webAddress, address, problem)) {
            std::fprintf(stderr, "/HTTP: %s\n", problem.c_str());
            return 2;
        }
    }
    // A reader that went away ("| head -3") ends the log's lines, not the recording.
    std::signal(SIGPIPE, SIG_IGN);
    LineOutput err(STDERR_FILENO, "Standardfehlerausgabe", -1);
    LineOutput out(STDOUT_FILENO, "Standardausgabe", STDERR_FILENO);
    std::string problem;
    const std::string folder = options.recordingFolder.empty() ? recording::defaultRecordingFolder()
                                                               : options.recordingFolder;
    auto outbox = headlessOutbox({options.mqttUrl, options.station, options.influxUrl}, folder,
                                 interval, err, problem);
    if (!problem.empty()) {
        err.add(problem);
        err.finish(LineOutput::kDrainAtEnd);
        return 2;
    }
    if (outbox && !options.record)
        err.add("Ohne Aufzeichnung (/NOREC) wird nichts veröffentlicht.");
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
