#include "acquisition/run_control.h"

#include "platform/messages.h"
#include "platform/textconv.h"
#include "serial/connection.h"

namespace vadrel::acquisition {

namespace {
// How long a stop waits for the watcher before it releases the port's wait again.
constexpr std::chrono::milliseconds kReleaseAgain{20};
}  // namespace

RunControl::RunControl(RunControls controls, SharedValues& values)
    : c_(std::move(controls)),
      values_(values),
      measurement_(MeasurementControls{
                       .memo = c_.memo,
                       .series = c_.series,
                       .logChecked = c_.logChecked,
                       .intervalMs = [this] { return strToInt(c_.intervalText()); },
                       .showModemStatus = c_.showModemStatus,
                       .decimalSeparator = [sep = c_.decimalSeparator] { return sep; },
                   },
                   values),
      channel_([this](uint16_t w, int32_t l) { guarded([&] { measurement_.showEvent(w, l); }); },
               c_.wakeWindow) {}

RunControl::~RunControl() {
    shutDown();
}

void RunControl::bLogCtlClick() {
    if (!running())
        start();
    else
        stop();
}

void RunControl::bResetClick() {
    measurement_.reset();
    if (running() && events.reset) events.reset();
}

void RunControl::Timer1Timer() {
    measurement_.tick();
}

void RunControl::start() {
    c_.showChart();
    c_.setDtrBox(false);
    c_.setRtsBox(true);
    c_.series.setDateTimeX(true);
    bResetClick();
    if (!serial::SetCommMask(port(), serial::EV_CTS)) {
        c_.memo.add("oops, Error setting EventMask");
        return;
    }
    startWatcher();
    const int32_t interval = strToInt(c_.intervalText());
    // A timer with an interval of 0 or below never fires.
    if (interval > 0)
        c_.startTimer(interval);
    else
        c_.stopTimer();
    c_.setButtonCaption("stopp");
    tag_ = kRunningTag;
    if (c_.watching) c_.watching();
    if (events.started) events.started();
}

void RunControl::stop() {
    // Not running from here on: a port switch or a second stop reached from a box opened
    // while the watcher ends must not start or end it again.
    tag_ = kIdleTag;
    endWatcher();
    c_.setButtonCaption("run");
    c_.stopTimer();
    measurement_.cutInterval();
    if (events.stopped) events.stopped();
}

serial::PortHandle RunControl::port() const {
    return c_.port ? c_.port() : serial::connection().hComPort;
}

void RunControl::startWatcher() {
    watchedPort_ = port();
    ctrlThread_ = std::make_unique<tMyCTRLThread>(
        watchedPort_, values_, [this](uint16_t w, int32_t l) { channel_.send(w, l); },
        [this] { channel_.notify(); });
}

void RunControl::endWatcher() {
    // Taken out first, so a call reached again from further down this stack finds no watcher.
    const std::unique_ptr<tMyCTRLThread> thread = std::move(ctrlThread_);
    const serial::PortHandle watched = std::move(watchedPort_);
    if (!thread) return;
    thread->Terminate();
    serial::SetCommMask(watched, 0);
    // Reports that the watcher is blocked in are handled while we wait, or let go when one is
    // being handled further up this stack, so this never deadlocks. The mask change releases a
    // wait that is pending; a watcher that was just going to wait (it had checked for
    // Terminate before it) would then wait on, so the release is repeated until it has ended.
    const auto finished = [&thread] { return thread->finished(); };
    while (!channel_.handleUntil(finished, kReleaseAgain)) serial::SetCommMask(watched, 0);
}

void RunControl::beforePortSwitch() {
    if (running()) endWatcher();
}

void RunControl::afterPortSwitch() {
    if (!running() || !port()) return;
    if (!serial::SetCommMask(port(), serial::EV_CTS)) {
        c_.memo.add("oops, Error setting EventMask");
        return;
    }
    startWatcher();
    if (c_.watching) c_.watching();
}

void RunControl::shutDown() {
    if (running()) stop();
    channel_.close();
}

}  // namespace vadrel::acquisition
