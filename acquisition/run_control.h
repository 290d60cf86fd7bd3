// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting, stopping and resetting a measurement run, the interval tick, the port switch with
// the watcher's end and start around it, and the shut-down. Qt-free: the window supplies its
// fields, boxes, button caption and timer through RunControls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "acquisition/edge_watcher.h"
#include "acquisition/measurement.h"
#include "acquisition/report_channel.h"
#include "acquisition/run_context.h"
#include "acquisition/run_observer.h"
#include "acquisition/tick_schedule.h"
#include "platform/bar_series.h"
#include "platform/errors.h"
#include "platform/text_lines.h"
#include "serial/comm.h"
#include "serial/modem_lines.h"
#include "serial/port_connection.h"

namespace vadrel::acquisition {

struct RunControls {
    TextLines& memo;
    BarSeries& series;
    std::function<bool()> logChecked;           // cLog
    std::function<std::string()> intervalText;  // eIntervall
    std::function<void()> showChart;            // Chart1 made visible
    // cDTR and cRTS set to a state; a box that changes runs its handler, which sends the line.
    std::function<void(bool checked)> setDtrBox;
    std::function<void(bool checked)> setRtsBox;
    std::function<void(const std::string& caption)> setButtonCaption;  // bLogCtl: "run", "stopp"
    std::function<void(int32_t ms)> startTimer;  // Timer1 started anew at this interval (> 0)
    std::function<void()> stopTimer;
    std::function<void()> showModemStatus;  // the lamp refresh
    // Called from the watcher thread: must make the window thread call handleReports() soon.
    std::function<void()> wakeWindow;
    char decimalSeparator = '.';
    // The port's opening and its line boxes, for switchPort; null where the port never changes
    // (the headless runner).
    serial::PortConnection* portConnection = nullptr;
    serial::ModemLines* modemLines = nullptr;
    // How long ending a watcher may take before the run gives up on it with an error: a port
    // whose wait ignores the mask change would otherwise freeze the window.
    std::chrono::milliseconds watcherEndBound{10000};
};

// A watcher did not end within its bound: its port's wait does not let go.
class WatcherStuckError : public PlatformError {
  public:
    WatcherStuckError();
};

class RunControl {
  public:
    // `context` is the owner's port and shared values; it must outlive the run.
    RunControl(RunControls controls, RunContext& context);
    // Ends a run that is still active.
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    void bLogCtlClick();
    void bResetClick();
    void Timer1Timer();

    // The button's tag: 0 idle ("run"), 1 running ("stopp").
    static constexpr int kIdleTag = 0;
    static constexpr int kRunningTag = 1;
    bool running() const { return tag_ == kRunningTag; }

    // Ends an active run (the window is closing); no report reaches the window afterwards.
    void shutDown();
    // The COM-Port field's text changed: the old port's watcher ends, the old port closes, the
    // new one opens, shows its settings and gets the lines the boxes show, and a running
    // measurement watches it. Nothing happens for an empty text or the port already open.
    void switchPort(const std::string& portText);

    // On the window thread, when woken: handles the watcher's queued changes as one batch.
    void handleReports() { channel_.handlePending(); }
    // For measurements: the largest age of a batch when the window took it (ns), since the last
    // call.
    int64_t takeMaxReportBacklog() { return channel_.takeMaxBacklog(); }

    // Told of every reset, start, watched port, tick and stop while the Attachment lives.
    [[nodiscard]] Attachment attach(RunObserver& observer) { return observers_.attach(observer); }

    Measurement& measurement() { return measurement_; }
    RunContext& context() { return context_; }

  private:
    void start();
    void stop();
    // Watches CTS on the run's port and starts a watcher on it; false when the mask fails.
    bool watchPort();
    void startWatcher();
    // False when the watcher did not end within its bound; it is kept for a later try.
    bool endWatcher();
    void restartCount();
    const serial::PortHandle& port() const { return context_.connection.hComPort; }

    RunControls c_;
    RunContext& context_;
    RunObservers observers_;
    Measurement measurement_;
    ReportChannel channel_;
    TickSchedule tickSchedule_;
    std::unique_ptr<tMyCTRLThread> ctrlThread_;
    tMyCTRLThread* endingThread_ = nullptr;  // a watcher that endWatcher is ending
    serial::PortHandle watchedPort_;         // the port ctrlThread_ waits on
    int tag_ = kIdleTag;
};

}  // namespace vadrel::acquisition
