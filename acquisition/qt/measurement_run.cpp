// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/qt/measurement_run.h"

#include <QMetaObject>

#include "platform/messages.h"

namespace vadrel::acquisition {

MeasurementRun::MeasurementRun(RunWidgets w, RunContext& context, QObject* parent)
    : QObject(parent),
      run_(RunControls{
               .memo = w.memo,
               .series = w.series,
               .logChecked = [cLog = w.cLog] { return cLog->isChecked(); },
               .intervalText = [e = w.eIntervall] { return e->text().toStdString(); },
               .showChart = [chart = w.Chart1] { chart->setVisible(true); },
               .setDtrBox = [box = w.cDTR](bool checked) { box->setChecked(checked); },
               .setRtsBox = [box = w.cRTS](bool checked) { box->setChecked(checked); },
               .setButtonCaption =
                   [button = w.bLogCtl](const std::string& caption) {
                       button->setText(QString::fromStdString(caption));
                   },
               .startTimer = [this](int32_t ms) { Timer1_.start(ms); },
               .stopTimer = [this] { Timer1_.stop(); },
               .showModemStatus = [&lines = w.modemLines] { lines.showmodstat(); },
               .wakeWindow =
                   [this] {
                       QMetaObject::invokeMethod(
                           this, [this] { run_.handleReports(); }, Qt::QueuedConnection);
                   },
               .decimalSeparator = w.decimalSeparator,
               .portConnection = &w.portConnection,
               .modemLines = &w.modemLines,
           },
           context) {
    Timer1_.setParent(this);
    // Qt's default coarse timer lets a period stray by 5 % and rounds intervals of 20 s and more
    // to whole seconds; a precise one keeps the interval, and Qt repeats it on its own grid of
    // start + n x interval, so handler time does not add up.
    Timer1_.setTimerType(Qt::PreciseTimer);
    // Qt fires a timer again only once its slot has returned, and a tick's lamp refresh may open
    // a box: the tick is posted, so the following ticks are handled in the box's event loop
    // like every other event. A tick posted before a stop is dropped.
    connect(&Timer1_, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (Timer1_.isActive()) guarded([this] { Timer1Timer(); });
            },
            Qt::QueuedConnection);
    });
    connect(w.bLogCtl, &QPushButton::clicked, this,
            [this] { guarded([this] { bLogCtlClick(); }); });
    connect(w.bReset, &QPushButton::clicked, this, [this] { guarded([this] { bResetClick(); }); });
}

MeasurementRun::~MeasurementRun() {
    run_.shutDown();
}

}  // namespace vadrel::acquisition
