// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "serial/port_connection.h"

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
    serial::PortConnection& portConnection;
    char decimalSeparator;
};

class MeasurementRun : public QObject {
    Q_OBJECT
  public:
    // `context` is the window's port and shared values; it must outlive the run.
    MeasurementRun(RunWidgets widgets, RunContext& context, QObject* parent = nullptr);
    // Ends a run that is still active.
    ~MeasurementRun() override;

    void bLogCtlClick() { run_.bLogCtlClick(); }
    void bResetClick() { run_.bResetClick(); }
    void Timer1Timer() { run_.Timer1Timer(); }

    bool running() const { return run_.running(); }
    // Ends an active run (the window is closing); no report reaches the window afterwards.
    void shutDown() { run_.shutDown(); }
    // The COM-Port field's text changed (RunControl::switchPort).
    void switchPort(const std::string& portText) { run_.switchPort(portText); }

    [[nodiscard]] Attachment attach(RunObserver& observer) { return run_.attach(observer); }
    Measurement& measurement() { return run_.measurement(); }
    RunContext& context() { return run_.context(); }
    QTimer* timer() { return &Timer1_; }
    // For measurements: the largest age of a batch of changes when the window took it (ns).
    int64_t takeMaxReportBacklog() { return run_.takeMaxReportBacklog(); }

  private:
    QTimer Timer1_;
    RunControl run_;  // after the timer: its shut-down stops the timer
};

}  // namespace vadrel::acquisition
