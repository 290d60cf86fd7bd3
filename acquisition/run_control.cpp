// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/run_control.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/textconv.h"

namespace vadrel::acquisition {

namespace {
// How long a stop waits for the watcher before it releases the port's wait again.
constexpr std::chrono::milliseconds kReleaseAgain{20};
// How long a stop lets the watcher take what the port has queued before the mask change drops
// it: far more than a watcher that gets the processor needs, and still a bounded stop.
constexpr std::chrono::milliseconds kTakeQueuedAtMost{1000};
constexpr std::chrono::milliseconds kTakeQueuedCheck{1};
}  // namespace

WatcherStuckError::WatcherStuckError()
    : PlatformError(
          "Der Port gibt seine Wartezeit nicht frei; die Messung ist beendet, die "
          "Überwachung des Ports wird beim nächsten Stopp oder beim Schließen beendet") {}

RunControl::RunControl(RunControls controls, RunContext& context)
    : c_(std::move(controls)),
      context_(context),
      measurement_(MeasurementControls{
                       .memo = c_.memo,
                       .series = c_.series,
                       .logChecked = c_.logChecked,
                       .intervalMs = [this] { return strToInt(c_.intervalText()); },
                       .showModemStatus = c_.showModemStatus,
                       .decimalSeparator = [sep = c_.decimalSeparator] { return sep; },
                       .restartCount = [this] { restartCount(); },
                   },
                   context.values, observers_),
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
    if (!running()) return;
    const RunStart again{context_.connection.comName, strToInt(c_.intervalText()), true};
    observers_.notify([&again](RunObserver& observer) { observer.runStarted(again); });
}

void RunControl::Timer1Timer() {
    // Changes reported before the tick are shown before its line, as reports sent to a window
    // come before its timer: every pulse of the interval grows the interval's bar. The interval
    // ends where the tick was due: what the watcher stamped after that belongs to the next one,
    // however late the window thread came to the timer.
    const int64_t now = queryPerformanceCounter();
    const int64_t cut = tickSchedule_.cutFor(now);
    const std::optional<Change> firstLater = channel_.handleQueuedUpTo(cut, now, wpPulse);
    std::optional<int32_t> countAtCut;
    if (firstLater)  // the count before that pulse's increment, modulo 2^32 as the count wraps
        countAtCut = static_cast<int32_t>(static_cast<uint32_t>(firstLater->lParam) - 1u);
    measurement_.tick(countAtCut, now - cut);
}

void RunControl::restartCount() {
    const auto restart = [this] {
        context_.values.pulseCount.store(0);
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
    // Read before anything runs: a bad text ends the start here, with no watcher to end.
    const int32_t interval = strToInt(c_.intervalText());
    if (!watchPort()) return;
    // A timer with an interval of 0 or below never fires.
    if (interval > 0) {
        c_.startTimer(interval);
        tickSchedule_.start(queryPerformanceCounter(), interval, queryPerformanceFrequency());
    } else {
        c_.stopTimer();
        tickSchedule_.stop();
    }
    c_.setButtonCaption("stopp");
    tag_ = kRunningTag;
    observers_.notify([](RunObserver& observer) { observer.watchingPort(); });
    const RunStart started{context_.connection.comName, interval, false};
    observers_.notify([&started](RunObserver& observer) { observer.runStarted(started); });
}

void RunControl::stop() {
    // Not running from here on: a port switch or a second stop reached from a box opened
    // while the watcher ends must not start or end it again.
    tag_ = kIdleTag;
    const bool ended = endWatcher();
    c_.setButtonCaption("run");
    c_.stopTimer();
    measurement_.cutInterval();
    observers_.notify([](RunObserver& observer) { observer.runStopped(); });
    if (!ended) throw WatcherStuckError();
}

bool RunControl::watchPort() {
    if (!serial::SetCommMask(port(), serial::EV_CTS)) {
        c_.memo.add("oops, Error setting EventMask");
        return false;
    }
    startWatcher();
    return true;
}

void RunControl::startWatcher() {
    // One watcher per run: one still waiting (it did not end in time before) is ended first.
    if (!endWatcher()) throw WatcherStuckError();
    watchedPort_ = port();
    ctrlThread_ = std::make_unique<tMyCTRLThread>(
        watchedPort_, context_.values, [this](const Change& change) { channel_.send(change); },
        [this] { channel_.notify(); });
}

bool RunControl::endWatcher() {
    // Taken out first, so a call reached again from further down this stack finds no watcher.
    std::unique_ptr<tMyCTRLThread> thread = std::move(ctrlThread_);
    serial::PortHandle watched = std::move(watchedPort_);
    if (!thread) return true;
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
    const auto giveUp = std::chrono::steady_clock::now() + c_.watcherEndBound;
    while (!channel_.handleUntil(finished, kReleaseAgain)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            // Kept, not joined (that would freeze): the next stop, start or the shut-down tries
            // again.
            ctrlThread_ = std::move(thread);
            watchedPort_ = std::move(watched);
            return false;
        }
        serial::SetCommMask(watched, 0);
    }
    // Everything the watcher reported is shown before the stop goes on (from a box opened by a
    // report, the batch further up shows it when the box closes).
    channel_.handleQueued();
    return true;
}

void RunControl::switchPort(const std::string& portText) {
    if (!c_.portConnection || !c_.modemLines)
        throw std::logic_error("switchPort needs the port connection and the modem lines");
    serial::Connection& connection = context_.connection;
    if (portText.empty() || portText == connection.comName) return;
    // The old port's watcher ends before the old port closes.
    if (running() && !endWatcher()) throw WatcherStuckError();
    if (connection.comName != "x") c_.portConnection->CloseCom();
    c_.portConnection->LoginCom(portText);
    c_.portConnection->ShowCom();
    // A port opens with its own line states; the boxes' go out before a watcher counts on it.
    c_.modemLines->sendShownLines();
    if (!running() || !port() || !watchPort()) return;
    observers_.notify([](RunObserver& observer) { observer.watchingPort(); });
}

void RunControl::shutDown() {
    try {
        if (running()) stop();
    } catch (const WatcherStuckError&) {
        // Ended below.
    }
    channel_.close();
    if (!ctrlThread_) return;
    // The port's wait ignored every release: closing the port ends it. A watcher that outlived
    // even that cannot be joined, and the program must not freeze on its way out.
    serial::CloseHandle(watchedPort_);
    if (!channel_.handleUntil([this] { return ctrlThread_->finished(); }, c_.watcherEndBound)) {
        std::fputs("Der Port gibt seine Wartezeit auch geschlossen nicht frei.\n", stderr);
        std::abort();
    }
    ctrlThread_.reset();
    watchedPort_.reset();
}

}  // namespace vadrel::acquisition
