#include "acquisition/run_control.h"

#include "platform/messages.h"
#include "platform/textconv.h"
#include "serial/connection.h"

namespace vadrel::acquisition {

namespace {
// How long a stop waits for the watcher before it releases the port's wait again.
constexpr std::chrono::milliseconds kReleaseAgain{20};
// How long a stop lets the watcher take what the port has queued before the mask change drops
// it: far more than a watcher that gets the processor needs, and still a bounded stop.
constexpr std::chrono::milliseconds kTakeQueuedAtMost{1000};
constexpr std::chrono::milliseconds kTakeQueuedCheck{1};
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
                       .restartCount = [this] { restartCount(); },
                   },
                   values),
      channel_(
          [this](const Change& change, bool stale, bool last) {
              guarded([&] { measurement_.showChange(change, stale, last); });
          },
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
    // Changes reported before the tick are shown before its line, as reports sent to a window
    // come before its timer: every pulse of the interval grows the interval's bar.
    channel_.handleQueued();
    measurement_.tick();
}

void RunControl::restartCount() {
    const auto restart = [this] {
        values_.pulseCount.store(0);
        channel_.markStale();
    };
    // A reset from a box opened while a watcher ends still keeps that watcher's count apart.
    if (tMyCTRLThread* counting = ctrlThread_ ? ctrlThread_.get() : endingThread_)
        counting->holdCount(restart);
    else
        restart();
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
        watchedPort_, values_, [this](const Change& change) { channel_.send(change); },
        [this] { channel_.notify(); });
}

void RunControl::endWatcher() {
    // Taken out first, so a call reached again from further down this stack finds no watcher.
    const std::unique_ptr<tMyCTRLThread> thread = std::move(ctrlThread_);
    const serial::PortHandle watched = std::move(watchedPort_);
    if (!thread) return;
    endingThread_ = thread.get();
    struct Ended {
        tMyCTRLThread*& ending;
        ~Ended() { ending = nullptr; }
    } ended{endingThread_};
    // The changes the port has queued happened before the stop: the watcher takes and counts
    // them before the mask change below drops what is still queued.
    const auto takenOrEnded = [&] {
        return thread->finished() || serial::QueuedCommEvents(watched) == 0;
    };
    const auto takeUntil = std::chrono::steady_clock::now() + kTakeQueuedAtMost;
    while (!channel_.handleUntil(takenOrEnded, kTakeQueuedCheck) &&
           std::chrono::steady_clock::now() < takeUntil) {
    }
    thread->Terminate();
    serial::SetCommMask(watched, 0);
    // The watcher never waits for the window, so it ends as soon as its wait is released. The
    // mask change releases a wait that is pending; a watcher that was just going to wait (it had
    // checked for Terminate before it) would then wait on, so the release is repeated until it
    // has ended. Batches that come meanwhile are handled.
    const auto finished = [&thread] { return thread->finished(); };
    while (!channel_.handleUntil(finished, kReleaseAgain)) serial::SetCommMask(watched, 0);
    // Everything the watcher reported is shown before the stop goes on (from a box opened by a
    // report, the batch further up shows it when the box closes).
    channel_.handleQueued();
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
