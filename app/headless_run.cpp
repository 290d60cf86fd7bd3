#include "app/headless_run.h"

#include <QCoreApplication>
#include <unistd.h>

#include "acquisition/shared_values.h"
#include "app/command_line.h"
#include "app/shutdown_signals.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/textconv.h"
#include "publishing/interval_message.h"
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
            case CommandLineAction::Kind::serveWeb:
                options.webAddress = action.value;
                break;
            case CommandLineAction::Kind::webToken:
                options.webTokenFile = action.value;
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
      intervalMs_(strToInt(options_.intervalText)),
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
      statistics_(systemDecimalSeparator()),
      alarmLines_(statistics::standardErrorAlarmWriter()) {
    statistics_.model().setSettings(statistics::loadStatisticsSettings());
    statistics_.addAlarmObserver(&alarmLines_);
    measurement().addTickObserver(&statistics_);
    // As in the window: Qt's default timer may fire 5 % early or late, every bar with it.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { guarded([this] { run_.Timer1Timer(); }); });
    if (!options_.webAddress.empty()) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string version = informationRequest({"--version"});
        if (!version.empty() && version.back() == '\n') version.pop_back();
        feed_ = std::make_unique<web::StationFeed>(publishing::stationIdFromHostName(host), version);
    }
    if (options_.record) {
        recording::RecordingOptions recordingOptions;
        if (!options_.recordingFolder.empty()) recordingOptions.folder = options_.recordingFolder;
        recordingOptions.events.failed = [feed = feed_.get()](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            if (feed) feed->setRecordingOk(false);
        };
        recordingOptions.events.recovered = [feed = feed_.get()] {
            std::fprintf(stderr, "Die Aufzeichnung wird wieder geschrieben.\n");
            if (feed) feed->setRecordingOk(true);
        };
        // The web page shows an interval once its row is on the disk.
        recordingOptions.events.rowDurable = [this](const recording::DurableRow& row) {
            if (runFeed_) runFeed_->rowDurable(row);
        };
        recording_ = std::make_unique<recording::RunRecording>(std::move(recordingOptions));
        recordingTicks_ = recording::attachRecording(
            *recording_, measurement(), events(), [this] { return options_.portText; },
            [this] { return intervalMs_; });
    }
    if (feed_) {
        runFeed_ = web::attachRunFeed(*feed_, measurement(), events(), statistics_.model().settings(),
                                      {.portText = [this] { return options_.portText; },
                                       .intervalMs = [this] { return intervalMs_; },
                                       .recorded = options_.record,
                                       .utcMs = {}});
    }
}

HeadlessRun::~HeadlessRun() {
    run_.shutDown();
    // The recording's last rows still reach the page, which goes after them.
    recordingTicks_.reset();
    recording_.reset();
    web_.reset();
    measurement().removeTickObserver(&statistics_);
}

// Opens the port, then the window's start: DTR cleared, RTS set, reset, watch CTS, watcher,
// timer.
bool HeadlessRun::start() {
    if (feed_) {
        web::WebOptions webOptions;
        std::string problem;
        if (!web::parseServerAddress(options_.webAddress, webOptions.address, problem)) {
            std::fprintf(stderr, "/HTTP: %s\n", problem.c_str());
            return false;
        }
        webOptions.tokenFile = options_.webTokenFile;
        webOptions.recordingsFolder = options_.recordingFolder.empty()
                                          ? recording::defaultRecordingFolder()
                                          : options_.recordingFolder;
        web_ = std::make_unique<web::StationWeb>(*feed_, std::move(webOptions));
        if (!web_->problem().empty()) {
            std::fprintf(stderr, "%s\n", web_->problem().c_str());
            return false;
        }
        std::fprintf(stderr, "Webseite auf Port %u\n", static_cast<unsigned>(web_->port()));
    }
    const std::string name = "COM" + options_.portText + ":";
    port_ = serial::CreateFile(name);
    if (!port_) {
        std::fprintf(stderr, "Kann Comport %s nicht öffnen\n", name.c_str());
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

int runHeadless(const std::vector<std::string>& args) {
    HeadlessOptions options = headlessOptions(args);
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
