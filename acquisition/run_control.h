#pragma once
// Starting, stopping and resetting a measurement run, the interval tick, the watcher's start and
// end around a port switch, and the shut-down. Qt-free: the window supplies its fields, boxes,
// button caption and timer through RunControls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "acquisition/edge_watcher.h"
#include "acquisition/measurement.h"
#include "acquisition/report_channel.h"
#include "acquisition/run_events.h"
#include "acquisition/shared_values.h"
#include "platform/bar_series.h"
#include "platform/text_lines.h"
#include "serial/comm.h"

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
    // After a run has started watching a port (at the start and after a switch); may be empty.
    std::function<void()> watching = {};
    // The port a run watches; empty: the connection's (serial/connection.h).
    std::function<serial::PortHandle()> port = {};
};

class RunControl {
  public:
    explicit RunControl(RunControls controls, SharedValues& values = shared());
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
    // Around a port switch during a run: the old port's watcher ends, the new port gets one.
    void beforePortSwitch();
    void afterPortSwitch();

    // On the window thread, when woken: handles the watcher's queued changes as one batch.
    void handleReports() { channel_.handlePending(); }
    // For measurements: the largest age of a batch when the window took it (ns), since the last
    // call.
    int64_t takeMaxReportBacklog() { return channel_.takeMaxBacklog(); }

    Measurement& measurement() { return measurement_; }
    // Start, reset during a run, and stop, for those that follow runs (the recording).
    RunEvents events;

  private:
    void start();
    void stop();
    void startWatcher();
    void endWatcher();
    void restartCount();
    serial::PortHandle port() const;

    RunControls c_;
    SharedValues& values_;
    Measurement measurement_;
    ReportChannel channel_;
    std::unique_ptr<tMyCTRLThread> ctrlThread_;
    tMyCTRLThread* endingThread_ = nullptr;  // a watcher that endWatcher is ending
    serial::PortHandle watchedPort_;         // the port ctrlThread_ waits on
    int tag_ = kIdleTag;
};

}  // namespace vadrel::acquisition
