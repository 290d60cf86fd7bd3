// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A measurement without a window: the same watcher, ticks and recording as a run in the window;
// the log's lines go to standard output, errors to standard error. Needs a QCoreApplication (the
// interval timer and the watcher's reports run on its event loop), no display.
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/measurement.h"
#include "acquisition/run_context.h"
#include "acquisition/run_control.h"
#include "app/headless_options.h"
#include "app/headless_publishing.h"
#include "app/line_output.h"
#include "platform/bar_series.h"
#include "platform/text_lines.h"
#include "recording/attach.h"
#include "recording/run_recording.h"
#include "serial/comm.h"
#include "statistics/measurement_statistics.h"
#include "web/run_feed.h"
#include "web/station_feed.h"
#include "web/station_web.h"

namespace vadrel::app {

// The log as lines on standard output; its error lines ("oops, ...") on standard error.
class StreamLines : public TextLines {
  public:
    StreamLines(LineOutput& out, LineOutput& err) : out_(out), err_(err) {}
    void add(std::string_view line) override;
    void clear() override {}
    void setText(std::string_view) override {}
    std::size_t count() const override { return 0; }
    std::string_view line(std::size_t) const override { return {}; }
    std::size_t textBytes() const override { return 0; }

  private:
    LineOutput& out_;
    LineOutput& err_;
};

// Bars that nobody sees: only their number is kept.
class UnseenBars : public BarSeries {
  public:
    std::size_t add(double, double) override { return count_++; }
    std::size_t addY(double) override { return count_++; }
    std::size_t count() const override { return count_; }
    double x(std::size_t) const override { return 0; }
    double y(std::size_t) const override { return 0; }
    void setY(std::size_t, double) override {}
    void clear() override {
        count_ = 0;
        ++generation_;
    }
    uint64_t generation() const override { return generation_; }
    void setDateTimeX(bool) override {}
    bool dateTimeX() const override { return true; }
    void setDateTimeFormat(std::string_view) override {}
    std::string_view dateTimeFormat() const override { return {}; }
    void setTitle(std::string_view) override {}
    std::string_view title() const override { return {}; }

  private:
    std::size_t count_ = 0;
    uint64_t generation_ = 0;
};

class HeadlessRun : public QObject {
    Q_OBJECT
  public:
    // The log's lines go to `out`, errors and alarms to `err`; both must outlive the run.
    // `outbox` (may be null) hears every durable row of the recording.
    HeadlessRun(HeadlessOptions options, LineOutput& out, LineOutput& err,
                std::unique_ptr<publishing::Outbox> outbox = nullptr);
    ~HeadlessRun() override;

    // Opens the port and starts the run (and the web page when asked for); false with the
    // reason on standard error.
    bool start();
    // Ends the run: the watcher joined, the interval in progress and the recording's "# ended"
    // line queued.
    void stop();
    // After the stop: waits (bounded) for the recording's last rows; false when nothing of it
    // ever reached the disk during the run. True without a recording.
    bool recordingSucceeded();

    // Where others follow the run (the statistics and the recording do).
    [[nodiscard]] Attachment attach(acquisition::RunObserver& observer) {
        return run_.attach(observer);
    }
    // Each recorded row once it is on the disk, for the publishing sinks (the writer's thread).
    recording::DurableRows& durableRows() { return durableRows_; }
    // The port and the shared values of this run.
    acquisition::RunContext& runContext() { return context_; }
    // The web page's port once started; 0 without one.
    uint16_t webPort() const { return web_ ? web_->port() : 0; }

  private:
    // Destroyed in reverse: the observers and their attachments before the run, the run before
    // the context it works on.
    acquisition::RunContext context_;
    HeadlessOptions options_;
    LineOutput& err_;
    StreamLines lines_;
    UnseenBars bars_;
    QTimer timer_;
    // The same start, stop and watcher as the window's run; its DTR and RTS "boxes" are the
    // port's lines themselves.
    acquisition::RunControl run_;
    std::unique_ptr<publishing::Outbox> outbox_;  // fed by durableRows_; outlives the recording
    // The alarms of the statistics window, with its kept settings, as lines on standard error.
    statistics::MeasurementStatistics statistics_;
    statistics::AlarmLineWriter alarmLines_;
    Attachment alarmLinesAttached_;
    Attachment statisticsAttached_;
    // The web page: fed from the run and the recording's rows, served on a thread of its own;
    // it outlives the recording, so the last rows still reach it.
    std::unique_ptr<web::StationFeed> feed_;
    std::unique_ptr<web::RunFeed> runFeed_;
    std::unique_ptr<web::StationWeb> web_;
    // After the sinks have taken a row: the page's backlog figures follow them.
    struct BacklogOnPage final : recording::DurableRowObserver {
        explicit BacklogOnPage(HeadlessRun& run) : run(run) {}
        void rowDurable(const recording::DurableRow& row) override;
        HeadlessRun& run;
    } backlogOnPage_{*this};
    Attachment runFeedAttached_;
    recording::DurableRows durableRows_;  // outlives the recording's writer thread
    Attachment outboxAttached_;           // these three detach once the recording has ended
    Attachment runFeedRowsAttached_;
    Attachment backlogAttached_;
    std::unique_ptr<recording::RunRecording> recording_;
    std::unique_ptr<recording::RecordingObserver> recordingObserver_;
    Attachment recordingAttached_;
};

// The whole program with --headless: runs until SIGTERM, SIGINT or SIGHUP. 0 after a clean end,
// 1 when the run cannot start, 2 for an unknown switch or a bad interval, 3 when the recording
// never reached the disk during the run.
inline constexpr int kExitRecordingFailed = 3;
int runHeadless(const std::vector<std::string>& args);

}  // namespace vadrel::app
