#pragma once
// The run's face in the window: the run and reset buttons, the interval timer, and the queued
// call that brings the watcher's report to the window thread. The run itself is RunControl.
#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "acquisition/run_control.h"
#include "serial/modem_lines.h"

namespace vadrel::acquisition {

struct RunWidgets {
    QPushButton* bLogCtl;
    QPushButton* bReset;
    QLineEdit* eIntervall;
    QCheckBox* cLog;
    QCheckBox* cDTR;
    QCheckBox* cRTS;
    QWidget* Chart1;
    BarSeries& series;
    TextLines& memo;
    serial::ModemLines& modemLines;
    char decimalSeparator;
    // After a run has started watching a port (at the start and after a switch).
    std::function<void()> watching = {};
};

class MeasurementRun : public QObject {
    Q_OBJECT
  public:
    explicit MeasurementRun(RunWidgets widgets, QObject* parent = nullptr);
    // Ends a run that is still active.
    ~MeasurementRun() override;

    void bLogCtlClick() { run_.bLogCtlClick(); }
    void bResetClick() { run_.bResetClick(); }
    void Timer1Timer() { run_.Timer1Timer(); }

    bool running() const { return run_.running(); }
    // Ends an active run (the window is closing); no report reaches the window afterwards.
    void shutDown() { run_.shutDown(); }
    // Around a port switch during a run: the old port's watcher ends, the new port gets one.
    void beforePortSwitch() { run_.beforePortSwitch(); }
    void afterPortSwitch() { run_.afterPortSwitch(); }

    Measurement& measurement() { return run_.measurement(); }
    // Start, reset during a run, and stop, for those that follow runs (the recording).
    RunEvents& events() { return run_.events; }
    QTimer* timer() { return &Timer1_; }
    // For measurements: the largest age of a batch of changes when the window took it (ns).
    int64_t takeMaxReportBacklog() { return run_.takeMaxReportBacklog(); }

  private:
    QTimer Timer1_;
    RunControl run_;  // after the timer: its shut-down stops the timer
};

}  // namespace vadrel::acquisition
