// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/cts_observer.h"

#include <time.h>

#include <utility>

#include "platform/clock.h"

namespace vadrel::serial {
namespace {

constexpr int64_t kSamplePeriodNs = 1'000'000;  // 1 kHz
constexpr auto kWakeRetry = std::chrono::milliseconds(2);
// A wait notices only changes after it began, so one that lands between a reading and the next
// wait is counted but wakes nobody. After a reading that found changes (more tend to follow: a
// pulse ends ~200 us after it began) the next wait is released after this and the counter read
// again; only a reading that finds nothing lets a wait block for good.
constexpr auto kSettleWait = std::chrono::milliseconds(2);
// While the counter is checked, the pending wait is released this often, so the level is read
// even when the wait never ends by itself.
constexpr auto kCheckPeriod = std::chrono::milliseconds(1);
// Longer than any adapter's latency timer (at most 255 ms): a counter still standing after
// this is not late but dead.
constexpr int64_t kCounterGraceNs = 300'000'000;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

CtsObserver::CtsObserver(CtsLines& lines, EdgeQueue& queue, std::string path, std::string ttyName,
                         CtsMethod method)
    : lines_(lines),
      queue_(queue),
      path_(std::move(path)),
      ttyName_(std::move(ttyName)),
      table_(std::move(method)),
      source_(table_.source),
      checking_(table_.checking) {}

CtsObserver::~CtsObserver() {
    stop();
}

CtsMethod CtsObserver::method() const {
    CtsMethod method = table_;
    // The source is stored before checking ends: once that is seen, the source is final.
    method.checking = checking_.load();
    method.source = source_.load();
    return method;
}

// The starting point is taken here, before the caller returns, so no change after it is
// missed.
bool CtsObserver::start() {
    sayNoteOnce();
    if (source_.load() == CtsSource::none) return true;  // nothing will ever be queued
    const CtsSourceRow& row = ctsSourceRow(source_.load());
    if (row.counts || checking_.load()) {
        // A UART latches a change until its modem status is read; the 8250 driver counts it
        // only once a wait has enabled the modem-status interrupt, which may be long after the
        // change (opening the port raises RTS). Reading the status first settles such a change
        // before the starting point, so no wait delivers it as a new one.
        bool level = false;
        if (const SysResult read = lines_.readLevel(level); !read.ok()) {
            fail("TIOCMGET ioctl", read.error);
            return false;
        }
        const SysResult counted = lines_.readCount(lastCount_);
        if (counted.outcome == SysOutcome::unsupported) {
            // A table driver without a counter, as today's kernels have it: nothing to check.
            const bool quietly = checking_.load() && table_.known;
            checking_.store(false);
            if (!quietly)
                fallBack("TIOCGICOUNT ioctl", counted.error, "count line changes", row.noCounter);
        } else if (!counted.ok()) {
            fail("TIOCGICOUNT ioctl", counted.error);
            return false;
        }
    }
    if (const SysResult read = lines_.readLevel(lastLevel_); !read.ok()) {
        fail("TIOCMGET ioctl", read.error);
        return false;
    }
    held_.clear();
    counterMoved_ = false;
    ctsWoke_ = false;
    canWait_ = true;
    settleNext_ = true;
    stop_.store(false);
    threadExited_ = false;
    thread_ = std::thread([this] { main(); });
    return true;
}

void CtsObserver::stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    std::unique_lock lock(exitMutex_);
    while (!threadExited_) {
        lock.unlock();
        // A wake that arrives just before the thread enters its wait is lost: repeat it until
        // the thread says it has left.
        lines_.interrupt(thread_.native_handle());
        lock.lock();
        exited_.wait_for(lock, kWakeRetry, [this] { return threadExited_; });
    }
    lock.unlock();
    thread_.join();
}

void CtsObserver::main() {
    lines_.enterThread();
    run();
    if (releasing_) lines_.releaseWaitsEvery(std::chrono::nanoseconds(0));
    releasing_ = false;
    {
        std::lock_guard lock(exitMutex_);
        threadExited_ = true;
    }
    exited_.notify_all();
}

void CtsObserver::run() {
    // A wait notices only changes after it began: take those since the starting point first
    // (once the modem-status interrupt is on, the driver counts them at once).
    if (!checking_.load()) {
        const CtsSourceRow& row = ctsSourceRow(source_.load());
        const int64_t stamp = queryPerformanceCounter();
        if (row.waits && !(row.counts ? deliverCount(stamp) : deliverLevelAfterWake(stamp, false)))
            return;
    }
    nextSampleNs_ = monotonicNs();
    while (!stop_.load()) {
        const Step step = checking_.load() ? observeChecking() : observeSettled();
        if (step == Step::end) return;
    }
}

CtsObserver::Step CtsObserver::observeSettled() {
    const CtsSourceRow& row = ctsSourceRow(source_.load());
    if (row.waits) {
        const bool bounded = settleNext_ && lines_.releaseWaitsEvery(kSettleWait);
        const SysResult waited = lines_.waitForChange();
        const int64_t stamp = queryPerformanceCounter();
        if (bounded) lines_.releaseWaitsEvery(std::chrono::nanoseconds(0));
        if (waited.outcome == SysOutcome::unsupported) {
            fallBack("TIOCMIWAIT ioctl", waited.error, "wait for line changes", row.noWait);
            nextSampleNs_ = monotonicNs();
            return Step::goOn;
        }
        if (!waited.ok() && waited.outcome != SysOutcome::interrupted) {
            fail("TIOCMIWAIT ioctl", waited.error);
            return Step::end;
        }
        // After a wake by signal too: a change may have come with it, or just before the wait
        // began.
        const uint64_t before = delivered_;
        if (!(row.counts ? deliverCount(stamp) : deliverLevelAfterWake(stamp, waited.ok())))
            return Step::end;
        settleNext_ = delivered_ != before;
        return Step::goOn;
    }
    const int64_t stamp = sleepToNextSample();
    if (stop_.load()) return Step::end;
    const bool delivered = row.counts ? deliverCount(stamp) : deliverSampledLevel(stamp);
    return delivered ? Step::goOn : Step::end;
}

// One look at a driver whose counter is not yet known to work, with a wait pending (it is what
// makes some drivers count at all) that is released every millisecond. A counter that moves is
// trusted from then on; a level change that the counter has not followed after longer than any
// adapter's latency means a counter that never moves: the level takes over, and the
// changes it showed meanwhile are delivered with their stamps.
CtsObserver::Step CtsObserver::observeChecking() {
    int64_t stamp = 0;
    bool woke = false;
    if (canWait_) {
        if (!releasing_) releasing_ = lines_.releaseWaitsEvery(kCheckPeriod);
        const SysResult waited = lines_.waitForChange();
        stamp = queryPerformanceCounter();
        if (waited.outcome == SysOutcome::unsupported) {
            canWait_ = false;
            if (releasing_) lines_.releaseWaitsEvery(std::chrono::nanoseconds(0));
            releasing_ = false;
            if (!table_.known)
                lines_.say(failureText("TIOCMIWAIT ioctl", path_, waited.error) +
                           "; the driver cannot wait for line changes, so its counter and CTS "
                           "are read every millisecond while the counter is checked");
            nextSampleNs_ = monotonicNs();
            return Step::goOn;
        }
        if (!waited.ok() && waited.outcome != SysOutcome::interrupted) {
            fail("TIOCMIWAIT ioctl", waited.error);
            return Step::end;
        }
        woke = waited.ok();
    } else {
        stamp = sleepToNextSample();
        if (stop_.load()) return Step::end;
    }

    uint32_t count = 0;
    const SysResult counted = lines_.readCount(count);
    bool level = false;
    if (const SysResult read = lines_.readLevel(level); !read.ok()) {
        fail("TIOCMGET ioctl", read.error);
        return Step::end;
    }
    if (counted.outcome == SysOutcome::unsupported) {
        const CtsSource instead = canWait_ ? CtsSource::waitAndLevel : CtsSource::sampleLevel;
        fallBack("TIOCGICOUNT ioctl", counted.error, "count line changes", instead);
        settle(instead);
        for (const int64_t changed : held_) queue_.push(changed);
        held_.clear();
        if (level != lastLevel_) queue_.push(stamp);
        lastLevel_ = level;
        return Step::goOn;
    }
    if (!counted.ok()) {
        fail("TIOCGICOUNT ioctl", counted.error);
        return Step::end;
    }

    uint32_t gained = 0;
    if (count != lastCount_) {
        if (!counterMoved_) firstCountedAt_ = stamp;
        counterMoved_ = true;
        held_.clear();  // the counter has them, and any it saw before the level showed them
        gained = count - lastCount_;  // unsigned: right across a wrap
        lastCount_ = count;
        ctsWoke_ = ctsWoke_ || woke;
    } else if (!counterMoved_ && (level != lastLevel_ || woke)) {
        // A wake with the level back where it was: two changes.
        held_.push_back(stamp);
        if (level == lastLevel_) held_.push_back(stamp);
        ctsWoke_ = ctsWoke_ || woke;
    }
    lastLevel_ = level;

    // Decided before the changes are queued, so whoever takes them sees the method that
    // delivered them.
    if (counterMoved_) {
        if (!canWait_) {
            settle(CtsSource::sampleCount);
        } else if (ctsWoke_) {
            settle(CtsSource::waitAndCount);
        } else if (stamp - firstCountedAt_ >= kCounterGraceNs) {
            settle(CtsSource::sampleCount);  // it counts, but its waits never end by a change
        }
        if (!checking_.load() && table_.known)
            lines_.say(path_ + ": driver " + table_.driver +
                       " answers the CTS counter and it moves with the line; " +
                       ctsSourceName(source_.load()) + " from now on");
        queue_.push(stamp, gained);
        delivered_ += gained;
        return Step::goOn;
    }
    if (!held_.empty() && stamp - held_.front() >= kCounterGraceNs) {
        CtsSource instead = canWait_ && ctsWoke_ ? CtsSource::waitAndLevel : CtsSource::sampleLevel;
        if (table_.known)
            instead = canWait_ ? table_.source : ctsSourceRow(table_.source).noWait;
        else
            lines_.say("TIOCGICOUNT ioctl on " + path_ +
                       ": the CTS count does not move while the level does; " +
                       ctsSourceRow(instead).instead + " instead");
        settle(instead);
        for (const int64_t changed : held_) queue_.push(changed);
        delivered_ += held_.size();
        held_.clear();
    }
    return Step::goOn;
}

void CtsObserver::settle(CtsSource source) {
    if (releasing_) lines_.releaseWaitsEvery(std::chrono::nanoseconds(0));
    releasing_ = false;
    source_.store(source);
    checking_.store(false);
    settleNext_ = true;
    nextSampleNs_ = monotonicNs();
}

// Queues the changes the counter gained since the last reading, all stamped at the wake. The
// kernel's wake-ups are not exact, its counter is.
bool CtsObserver::deliverCount(int64_t stamp) {
    uint32_t count = 0;
    const SysResult counted = lines_.readCount(count);
    if (counted.outcome == SysOutcome::unsupported) {
        fallBack("TIOCGICOUNT ioctl", counted.error, "count line changes",
                 ctsSourceRow(source_.load()).noCounter);
        if (const SysResult read = lines_.readLevel(lastLevel_); !read.ok()) {
            fail("TIOCMGET ioctl", read.error);
            return false;
        }
        return true;
    }
    if (!counted.ok()) {
        fail("TIOCGICOUNT ioctl", counted.error);
        return false;
    }
    queue_.push(stamp, count - lastCount_);  // unsigned: right across a wrap
    delivered_ += count - lastCount_;
    lastCount_ = count;
    return true;
}

// After a wake (or a signal) of a driver that does not count: a level that moved is one
// change; a wake with the level back where it was means two.
bool CtsObserver::deliverLevelAfterWake(int64_t stamp, bool woke) {
    bool level = false;
    if (const SysResult read = lines_.readLevel(level); !read.ok()) {
        fail("TIOCMGET ioctl", read.error);
        return false;
    }
    const uint32_t changes = level != lastLevel_ ? 1 : woke ? 2 : 0;
    queue_.push(stamp, changes);
    delivered_ += changes;
    lastLevel_ = level;
    return true;
}

bool CtsObserver::deliverSampledLevel(int64_t stamp) {
    bool level = false;
    if (const SysResult read = lines_.readLevel(level); !read.ok()) {
        fail("TIOCMGET ioctl", read.error);
        return false;
    }
    if (level != lastLevel_) {
        queue_.push(stamp);
        ++delivered_;
    }
    lastLevel_ = level;
    return true;
}

void CtsObserver::fallBack(const char* call, int error, const char* cannot, CtsSource instead) {
    lines_.say(failureText(call, path_, error) + "; the driver cannot " + cannot + ", so " +
               ctsSourceRow(instead).instead + " instead");
    source_.store(instead);
}

// The device failed: changes queued so far are still delivered, then every wait fails.
void CtsObserver::fail(const char* call, int error) {
    lines_.sayOnce(call, error);
    failed_.store(true);
    queue_.close();
}

// What the driver table chose for a driver that does not count exactly, said once a port.
void CtsObserver::sayNoteOnce() {
    if (saidNote_ || !table_.known) return;
    saidNote_ = true;
    const std::string prefix = path_ + ": driver " + table_.driver + " ";
    if (table_.source == CtsSource::waitAndCount) {
        if (table_.latencyMs > 0)
            lines_.say(prefix + "reports line states at least every " +
                       std::to_string(table_.latencyMs) + " ms (" + latencyTimerPath(ttyName_) +
                       "); two CTS changes between two reports cancel out");
        return;
    }
    lines_.say(prefix + ctsSourceRow(table_.source).note);
}

// Sleeps until the next millisecond of the sampling grid; the stamp of the sample.
int64_t CtsObserver::sleepToNextSample() {
    nextSampleNs_ += kSamplePeriodNs;
    timespec next{};
    next.tv_sec = static_cast<time_t>(nextSampleNs_ / 1'000'000'000);
    next.tv_nsec = static_cast<long>(nextSampleNs_ % 1'000'000'000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    const int64_t stamp = queryPerformanceCounter();
    // After a stall, sample on from now rather than catching up.
    if (monotonicNs() - nextSampleNs_ > 100 * kSamplePeriodNs) nextSampleNs_ = monotonicNs();
    return stamp;
}

}  // namespace vadrel::serial
