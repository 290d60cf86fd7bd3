#include "serial/posix_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "serial/dcb_flags.h"
#include "serial/edge_queue.h"
#include "serial/posix_console.h"
#include "serial/sys_error.h"
#include "serial/sysfs_tty.h"

namespace vadrel::serial {
namespace {

// Kernel-internal "no such ioctl"; some drivers let it through to user space.
constexpr int kENOIOCTLCMD = 515;
constexpr int64_t kSamplePeriodNs = 1'000'000;  // 1 kHz
constexpr auto kWakeRetry = std::chrono::milliseconds(2);
// A wait notices only changes after it began, so one that lands between a reading and the next
// wait is counted but wakes nobody. After a reading that found changes (more tend to follow: a
// pulse ends ~200 us after it began) the next wait is released after this and the counter read
// again; only a reading that finds nothing lets a wait block for good.
constexpr auto kSettleWait = std::chrono::milliseconds(2);
// Longer than any adapter's latency timer (at most 255 ms): a counter still standing after
// this is not late but dead.
constexpr int64_t kCounterGraceNs = 300'000'000;

bool unsupported(int error) {
    return error == EINVAL || error == ENOTTY || error == kENOIOCTLCMD;
}

// The signal that releases an observer blocked in TIOCMIWAIT: a change of the event mask or a
// close sends it to that one thread (pthread_kill), whose ioctl then returns EINTR. A
// real-time signal, because the standard ones have owners (SIGUSR1/2 are taken by tools and
// libraries, SIGALRM by timers) and real-time ones are never merged; SIGRTMIN and SIGRTMIN+1
// are the ones other libraries pick first, so this one keeps off them. Its disposition is
// process-wide: the handler is installed once, does nothing, and must not be replaced by
// other code in the process (without it the signal would end the program).
int wakeSignal() {
    return SIGRTMIN + 2;
}

void onWakeSignal(int) {}

void installWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the signal has to end the blocking ioctl
        if (sigaction(wakeSignal(), &action, nullptr) != 0)
            std::fprintf(stderr, "sigaction failed: %s\n", errorText(errno).c_str());
    });
}

void unblockWakeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A timer of the calling thread that sends it the wake signal; deleted as the thread ends.
class SelfWakeTimer {
  public:
    SelfWakeTimer() = default;
    SelfWakeTimer(const SelfWakeTimer&) = delete;
    SelfWakeTimer& operator=(const SelfWakeTimer&) = delete;
    ~SelfWakeTimer() {
        if (created_) timer_delete(timer_);
    }

    int arm(std::chrono::nanoseconds after) {
        if (!created_) {
            if (after.count() == 0) return 0;
            installWakeHandler();  // an unhandled wake signal would end the process
            struct sigevent event {};
            event.sigev_notify = SIGEV_THREAD_ID;
            event.sigev_signo = wakeSignal();
            event._sigev_un._tid = ::gettid();
            if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return errno;
            created_ = true;
        }
        // Repeated: a signal that comes before the thread has entered its call is lost.
        struct itimerspec period {};
        period.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
        period.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
        period.it_interval = period.it_value;
        return timer_settime(timer_, 0, &period, nullptr) == 0 ? 0 : errno;
    }

  private:
    timer_t timer_{};
    bool created_ = false;
};

bool readWholeFile(const char* path, std::string& text) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    ::close(fd);
    return true;
}

PosixSys makeRealSys() {
    PosixSys sys;
    sys.open = [](const char* path, int flags) { return ::open(path, flags); };
    sys.close = [](int fd) { return ::close(fd); };
    sys.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    sys.tcgetattr = [](int fd, struct termios* attributes) { return ::tcgetattr(fd, attributes); };
    sys.fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
    sys.stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
    sys.realpath = [](const char* path) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
        return resolved ? std::string(resolved.get()) : std::string();
    };
    sys.readConsoles = [](std::string& text) { return readWholeFile("/proc/consoles", text); };
    sys.readFile = [](const char* path, std::string& text) { return readWholeFile(path, text); };
    sys.interruptThread = [](std::thread::native_handle_type thread) {
        installWakeHandler();
        return pthread_kill(thread, wakeSignal());
    };
    sys.interruptSelfAfter = [](std::chrono::nanoseconds after) {
        thread_local SelfWakeTimer timer;
        return timer.arm(after);
    };
    return sys;
}

uint32_t baudRateOf(speed_t speed) {
    struct Pair {
        speed_t code;
        uint32_t rate;
    };
    static constexpr Pair kRates[] = {
        {B0, 0},
        {B50, 50},
        {B75, 75},
        {B110, 110},
        {B134, 134},
        {B150, 150},
        {B200, 200},
        {B300, 300},
        {B600, 600},
        {B1200, 1200},
        {B1800, 1800},
        {B2400, 2400},
        {B4800, 4800},
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
        {B2500000, 2500000},
        {B3000000, 3000000},
        {B3500000, 3500000},
        {B4000000, 4000000},
    };
    for (const Pair& pair : kRates)
        if (pair.code == speed) return pair.rate;
    return 0;  // a custom speed (BOTHER) has no number in the classic attributes
}

class PosixPort final : public CommDevice {
  public:
    PosixPort(std::string path, int fd, std::shared_ptr<const PosixSys> sys, std::string ttyName,
              CtsMethod method)
        : path_(std::move(path)),
          fd_(fd),
          sys_(std::move(sys)),
          ttyName_(std::move(ttyName)),
          method_(std::move(method)),
          source_(method_.source) {}
    ~PosixPort() override { close(); }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    void close() override {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        stopObserverLocked();
        queue_.close();
        // Exclusive use would outlive us on a pty (its other side keeps it open).
        if (sys_->ioctl(fd_, TIOCNXCL, nullptr) != 0) sayOnce("TIOCNXCL ioctl", errno);
        if (sys_->close(fd_) != 0) sayOnce("close", errno);
    }

    // The port never reads or writes data bytes, so buffer sizes and data time-outs have
    // nothing to act on.
    bool setupComm(uint32_t, uint32_t) override {
        std::lock_guard lock(mutex_);
        return open_;
    }
    bool setCommTimeouts(const CommTimeouts&) override {
        std::lock_guard lock(mutex_);
        return open_;
    }

    bool getCommState(Dcb& dcb) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        struct termios attributes {};
        if (sys_->tcgetattr(fd_, &attributes) != 0) {
            sayOnce("tcgetattr", errno);
            return false;
        }
        dcb = dcbFromTermios(attributes);
        return true;
    }

    bool getCommMask(uint32_t& mask) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        mask = queue_.mask();
        return true;
    }

    bool setCommMask(uint32_t mask) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        const bool watch = (mask & EV_CTS) != 0;
        if (!watch || failed_.load()) stopObserverLocked();
        if (failed_.load()) return false;
        queue_.setMask(mask);
        if (watch && !observer_.joinable()) return startObserverLocked();
        return true;
    }

    bool waitCommEvent(CommEvent& event) override { return queue_.wait(event); }
    std::size_t queuedEvents() override { return queue_.batchCount(); }

    bool getCommModemStatus(uint32_t& status) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        int bits = 0;
        if (!ioctlLocked("TIOCMGET ioctl", TIOCMGET, &bits)) return false;
        status = 0;
        if (bits & TIOCM_CTS) status |= MS_CTS_ON;
        if (bits & TIOCM_DSR) status |= MS_DSR_ON;
        if (bits & TIOCM_RNG) status |= MS_RING_ON;
        if (bits & TIOCM_CAR) status |= MS_RLSD_ON;
        return true;
    }

    bool escapeCommFunction(LineCommand command) override {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        int bits = 0;
        switch (command) {
            case LineCommand::SETRTS:
                bits = TIOCM_RTS;
                return ioctlLocked("TIOCMBIS ioctl", TIOCMBIS, &bits);
            case LineCommand::CLRRTS:
                bits = TIOCM_RTS;
                return ioctlLocked("TIOCMBIC ioctl", TIOCMBIC, &bits);
            case LineCommand::SETDTR:
                bits = TIOCM_DTR;
                return ioctlLocked("TIOCMBIS ioctl", TIOCMBIS, &bits);
            case LineCommand::CLRDTR:
                bits = TIOCM_DTR;
                return ioctlLocked("TIOCMBIC ioctl", TIOCMBIC, &bits);
        }
        return false;
    }

    bool setCommBreak() override {
        std::lock_guard lock(mutex_);
        return open_ && ioctlLocked("TIOCSBRK ioctl", TIOCSBRK, nullptr);
    }
    bool clearCommBreak() override {
        std::lock_guard lock(mutex_);
        return open_ && ioctlLocked("TIOCCBRK ioctl", TIOCCBRK, nullptr);
    }

    CtsMethod ctsMethod() const override {
        CtsMethod method = method_;
        method.source = source_.load();
        return method;
    }

  private:
    bool ioctlLocked(const char* name, unsigned long request, void* arg) {
        if (sys_->ioctl(fd_, request, arg) == 0) return true;
        sayOnce(name, errno);
        return false;
    }

    // A gone device fails every refresh the same way: each distinct failure is said once.
    void sayOnce(const char* call, int error) {
        {
            std::lock_guard lock(saidMutex_);
            if (!said_.emplace(call, error).second) return;
        }
        sayFailure(call, path_, error);
    }

    // Reads the kernel's CTS counter; 0, or the error number.
    int readCtsCount(uint32_t& count) {
        struct serial_icounter_struct counters {};
        if (sys_->ioctl(fd_, TIOCGICOUNT, &counters) != 0) return errno;
        count = static_cast<uint32_t>(counters.cts);
        return 0;
    }

    // Reads the CTS level; 0, or the error number.
    int readCtsLevel(bool& level) {
        int bits = 0;
        if (sys_->ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
        level = (bits & TIOCM_CTS) != 0;
        return 0;
    }

    void sayFallback(const char* call, int error, const char* what, const char* instead) {
        std::fprintf(stderr, "%s failed on %s: %s; the driver cannot %s, so %s instead\n", call,
                     path_.c_str(), errorText(error).c_str(), what, instead);
    }

    // What the driver table chose for a driver that does not count exactly, said once a port.
    void sayMethodOnce() {
        if (saidMethod_ || !method_.known) return;
        saidMethod_ = true;
        const auto say = [this](const std::string& what) {
            std::fprintf(stderr, "%s: driver %s %s\n", path_.c_str(), method_.driver.c_str(),
                         what.c_str());
        };
        switch (source_.load()) {
            case CtsSource::waitAndCount:
                if (method_.latencyMs > 0)
                    say("delivers line states every " + std::to_string(method_.latencyMs) +
                        " ms (" + latencyTimerPath(ttyName_) +
                        "); two CTS changes within that time cancel out");
                return;
            case CtsSource::waitAndLevel:
                say("keeps no CTS count; the level is read after each wake");
                return;
            case CtsSource::sampleCount:
            case CtsSource::sampleLevel:
                say("cannot wait for CTS changes or count them; CTS is sampled every "
                    "millisecond, shorter pulses may be missed");
                return;
            case CtsSource::none:
                say("reports no CTS changes; nothing can be counted on this port");
                return;
        }
    }

    // The device failed: changes queued so far are still delivered, then every wait fails.
    void fail(const char* call, int error) {
        sayOnce(call, error);
        failed_.store(true);
        queue_.close();
    }

    static bool usesCounter(CtsSource source) {
        return source == CtsSource::waitAndCount || source == CtsSource::sampleCount;
    }

    // The counter cannot be had: the level stands in for it, after each wake or sampled.
    void dropCounter() {
        source_.store(source_.load() == CtsSource::waitAndCount ? CtsSource::waitAndLevel
                                                                : CtsSource::sampleLevel);
        verifying_ = false;
    }

    // The starting point is taken here, before setCommMask returns, so no change after it is
    // missed.
    bool startObserverLocked() {
        sayMethodOnce();
        if (source_.load() == CtsSource::none) return true;  // nothing will ever be queued
        if (usesCounter(source_.load())) {
            // A UART latches a change until its modem status is read; the 8250 driver counts it
            // only once a wait has enabled the modem-status interrupt, which may be long after
            // the change (opening the port raises RTS). Reading the status first settles such a
            // change before the starting point, so no wait delivers it as a new one.
            bool level = false;
            if (const int error = readCtsLevel(level); error != 0) {
                fail("TIOCMGET ioctl", error);
                return false;
            }
            const int error = readCtsCount(lastCount_);
            if (error != 0 && !unsupported(error)) {
                fail("TIOCGICOUNT ioctl", error);
                return false;
            }
            if (error != 0) {
                sayFallback("TIOCGICOUNT ioctl", error, "count line changes",
                            source_.load() == CtsSource::waitAndCount
                                ? "the CTS level is read after each wake"
                                : "CTS is sampled every millisecond");
                dropCounter();
            }
        }
        // An unknown driver's counter is trusted once it has moved; until then both it and the
        // level are sampled.
        verifying_ = !method_.known && !counterTrusted_ && usesCounter(source_.load());
        pendingLevelChanges_.clear();
        if (!usesCounter(source_.load()) || verifying_) {
            if (const int error = readCtsLevel(lastLevel_); error != 0) {
                fail("TIOCMGET ioctl", error);
                return false;
            }
        }
        stopObserver_.store(false);
        observerExited_ = false;
        observer_ = std::thread([this] { observerMain(); });
        return true;
    }

    void stopObserverLocked() {
        if (!observer_.joinable()) return;
        stopObserver_.store(true);
        std::unique_lock lock(exitMutex_);
        while (!observerExited_) {
            lock.unlock();
            // A wake that arrives just before the thread enters its ioctl is lost: repeat it
            // until the thread says it has left.
            sys_->interruptThread(observer_.native_handle());
            lock.lock();
            exited_.wait_for(lock, kWakeRetry, [this] { return observerExited_; });
        }
        lock.unlock();
        observer_.join();
    }

    void observerMain() {
        unblockWakeSignal();
        runObserver();
        {
            std::lock_guard lock(exitMutex_);
            observerExited_ = true;
        }
        exited_.notify_all();
    }

    // Queues the changes the counter gained since the last reading, all stamped at the wake.
    // The kernel's wake-ups are not exact, its counter is.
    bool deliverCount(int64_t stamp) {
        uint32_t count = 0;
        if (const int error = readCtsCount(count); error != 0) {
            if (!unsupported(error)) {
                fail("TIOCGICOUNT ioctl", error);
                return false;
            }
            sayFallback("TIOCGICOUNT ioctl", error, "count line changes",
                        source_.load() == CtsSource::waitAndCount
                            ? "the CTS level is read after each wake"
                            : "CTS is sampled every millisecond");
            dropCounter();
            if (const int levelError = readCtsLevel(lastLevel_); levelError != 0) {
                fail("TIOCMGET ioctl", levelError);
                return false;
            }
            return true;
        }
        queue_.push(stamp, count - lastCount_);  // unsigned: right across a wrap
        delivered_ += count - lastCount_;
        lastCount_ = count;
        return true;
    }

    // After a wake (or a signal) of a driver that does not count: a level that moved is one
    // change; a wake with the level back where it was means two.
    bool deliverLevelAfterWake(int64_t stamp, bool woke) {
        bool level = false;
        if (const int error = readCtsLevel(level); error != 0) {
            fail("TIOCMGET ioctl", error);
            return false;
        }
        const uint32_t changes = level != lastLevel_ ? 1 : woke ? 2 : 0;
        queue_.push(stamp, changes);
        delivered_ += changes;
        lastLevel_ = level;
        return true;
    }

    // One sample of an unknown driver whose counter has not yet moved. A counter that moves is
    // trusted from then on; a level that changes twice while the counter stands still for
    // longer than any adapter's latency means a counter that never moves: the level takes
    // over, and the changes it showed meanwhile are delivered with their stamps.
    bool verifyCounter(int64_t stamp) {
        uint32_t count = 0;
        if (const int error = readCtsCount(count); error != 0) {
            if (!unsupported(error)) {
                fail("TIOCGICOUNT ioctl", error);
                return false;
            }
            sayFallback("TIOCGICOUNT ioctl", error, "count line changes",
                        "CTS is sampled every millisecond");
            source_.store(CtsSource::sampleLevel);
            verifying_ = false;
            return true;
        }
        bool level = false;
        if (const int error = readCtsLevel(level); error != 0) {
            fail("TIOCMGET ioctl", error);
            return false;
        }
        if (count != lastCount_) {
            queue_.push(stamp, count - lastCount_);
            lastCount_ = count;
            lastLevel_ = level;
            pendingLevelChanges_.clear();
            counterTrusted_ = true;
            verifying_ = false;
            return true;
        }
        if (level != lastLevel_) pendingLevelChanges_.push_back(stamp);
        lastLevel_ = level;
        if (pendingLevelChanges_.size() >= 2 &&
            stamp - pendingLevelChanges_.front() >= kCounterGraceNs) {
            std::fprintf(stderr,
                         "TIOCGICOUNT ioctl on %s: the CTS count does not move while the level "
                         "does; CTS is sampled every millisecond instead\n",
                         path_.c_str());
            source_.store(CtsSource::sampleLevel);
            verifying_ = false;
            for (const int64_t changed : pendingLevelChanges_) queue_.push(changed);
            pendingLevelChanges_.clear();
        }
        return true;
    }

    // Arms (or, with zero, disarms) the release of the observer's next wait; whether it is armed.
    // Without it the wait blocks until a change, as it did before.
    bool boundNextWait(std::chrono::nanoseconds after) {
        if (!sys_->interruptSelfAfter) return false;
        if (const int error = sys_->interruptSelfAfter(after); error != 0) {
            sayOnce("timer_settime", error);
            return false;
        }
        return true;
    }

    // Sleeps until the next millisecond of the sampling grid; the stamp of the sample.
    int64_t sleepToNextSample(timespec& next) {
        next.tv_nsec += kSamplePeriodNs;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const int64_t stamp = queryPerformanceCounter();
        // After a stall, sample on from now rather than catching up.
        if (stamp - (static_cast<int64_t>(next.tv_sec) * 1'000'000'000 + next.tv_nsec) >
            100 * kSamplePeriodNs)
            clock_gettime(CLOCK_MONOTONIC, &next);
        return stamp;
    }

    void runObserver() {
        // A wait notices only changes after it began: take those since the starting point
        // first (once the modem-status interrupt is on, the driver counts them at once).
        if (!verifying_) {
            const int64_t stamp = queryPerformanceCounter();
            const CtsSource source = source_.load();
            if (source == CtsSource::waitAndCount && !deliverCount(stamp)) return;
            if (source == CtsSource::waitAndLevel && !deliverLevelAfterWake(stamp, false)) return;
        }
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        bool settle = true;  // the first wait, too, follows a reading
        while (!stopObserver_.load()) {
            const CtsSource source = source_.load();
            if (!verifying_ &&
                (source == CtsSource::waitAndCount || source == CtsSource::waitAndLevel)) {
                const bool bounded = settle && boundNextWait(kSettleWait);
                const int result = sys_->ioctl(
                    fd_, TIOCMIWAIT, reinterpret_cast<void*>(static_cast<uintptr_t>(TIOCM_CTS)));
                const int64_t stamp = queryPerformanceCounter();
                const int error = result == 0 ? 0 : errno;
                if (bounded) boundNextWait(std::chrono::nanoseconds(0));
                if (error != 0 && error != EINTR) {
                    if (!unsupported(error)) return fail("TIOCMIWAIT ioctl", error);
                    const bool counting = source == CtsSource::waitAndCount;
                    sayFallback("TIOCMIWAIT ioctl", error, "wait for line changes",
                                counting ? "its counter is read every millisecond"
                                         : "CTS is sampled every millisecond");
                    source_.store(counting ? CtsSource::sampleCount : CtsSource::sampleLevel);
                    clock_gettime(CLOCK_MONOTONIC, &next);
                    continue;
                }
                // After a wake by signal too: a change may have come with it, or just before
                // the wait began.
                const uint64_t before = delivered_;
                const bool delivered = source == CtsSource::waitAndCount
                                           ? deliverCount(stamp)
                                           : deliverLevelAfterWake(stamp, result == 0);
                if (!delivered) return;
                settle = delivered_ != before;
                continue;
            }
            const int64_t stamp = sleepToNextSample(next);
            if (stopObserver_.load()) return;
            if (verifying_) {
                if (!verifyCounter(stamp)) return;
                continue;
            }
            if (source == CtsSource::sampleCount) {
                if (!deliverCount(stamp)) return;
                continue;
            }
            bool level = false;
            if (const int error = readCtsLevel(level); error != 0)
                return fail("TIOCMGET ioctl", error);
            if (level != lastLevel_) queue_.push(stamp);
            lastLevel_ = level;
        }
    }

    const std::string path_;
    const int fd_;
    const std::shared_ptr<const PosixSys> sys_;
    const std::string ttyName_;
    const CtsMethod method_;  // what the driver table gave; its source may be changed since
    EdgeQueue queue_;
    std::mutex saidMutex_;
    std::set<std::pair<std::string, int>> said_;

    std::mutex mutex_;  // serialises the calls from other threads with close
    bool open_ = true;
    std::atomic<bool> failed_{false};

    std::thread observer_;
    std::atomic<bool> stopObserver_{false};
    std::mutex exitMutex_;
    std::condition_variable exited_;
    bool observerExited_ = false;
    // Changed by the observer as it finds what the driver does; read by ctsMethod().
    std::atomic<CtsSource> source_;
    // The observer's own state; the start reads it only while no observer runs.
    uint32_t lastCount_ = 0;
    bool lastLevel_ = false;
    bool verifying_ = false;
    bool counterTrusted_ = false;
    std::vector<int64_t> pendingLevelChanges_;
    bool saidMethod_ = false;
    uint64_t delivered_ = 0;  // changes queued by the observer, to tell a wake that found some
};

}  // namespace

std::shared_ptr<const PosixSys> realPosixSys() {
    static const auto sys = std::make_shared<const PosixSys>(makeRealSys());
    return sys;
}

PortHandle openPosixPort(const std::string& path, std::shared_ptr<const PosixSys> sys) {
    if (!sys) sys = realPosixSys();
    // Decide before opening: opening a console is already more than it should see.
    struct stat before {};
    const auto failure = [&path](const char* call, int error) {
        sayFailure(call, path, error);
        setOpenFailureReason(openFailureText(path, error));
    };
    if (sys->stat(path.c_str(), &before) != 0) {
        failure("stat", errno);
        return {};
    }
    if (isKernelConsole(*sys, path, before)) return {};

    const int fd = sys->open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure("open", errno);
        return {};
    }
    const auto refuse = [&] {
        sys->close(fd);
        return PortHandle{};
    };
    // The path may have been switched under us between the check and the open.
    struct stat opened {};
    if (sys->fstat(fd, &opened) != 0) {
        failure("fstat", errno);
        return refuse();
    }
    if ((opened.st_rdev != before.st_rdev || opened.st_mode != before.st_mode) &&
        isKernelConsole(*sys, path, opened))
        return refuse();
    struct termios attributes {};
    if (sys->tcgetattr(fd, &attributes) != 0) {
        const int error = errno;
        failure("tcgetattr", error);
        if (error == ENOTTY) std::fprintf(stderr, "%s is not a terminal\n", path.c_str());
        return refuse();
    }
    if (sys->ioctl(fd, TIOCEXCL, nullptr) != 0) {
        failure("TIOCEXCL ioctl", errno);
        return refuse();
    }
    // The driver decides where CTS changes come from; sysfs names it by the terminal's name.
    std::string ttyName = sys->realpath(path.c_str());
    if (ttyName.empty()) ttyName = path;
    ttyName.erase(0, ttyName.find_last_of('/') + 1);
    const CtsMethod method = ctsMethodOf(readTtyInfo(sys->sysfsRoot, ttyName));
    return std::make_shared<PosixPort>(path, fd, std::move(sys), ttyName, method);
}

// termios -> settings record:
//
//   field              from
//   baudRate           cfgetospeed as a number (B9600 -> 9600); a custom speed reads 0
//   byteSize           CSIZE: CS5..CS8 -> 5..8
//   parity             no PARENB 0; PARENB: PARODD 1 (odd), else 2 (even);
//                      with CMSPAR: PARODD 3 (mark), else 4 (space)
//   stopBits           0; CSTOPB 2; CSTOPB with CS5 1 (one and a half, what a 16550 sends)
//   xon/xoff/eofChar   c_cc[VSTART], c_cc[VSTOP], c_cc[VEOF]
//   flags bit 0        fBinary: 1 (the only mode there is)
//   flags bit 1        fParity: INPCK
//   flags bit 2        fOutxCtsFlow: CRTSCTS
//   flags bit 3        fOutxDsrFlow: 0 (no DSR flow control)
//   flags bits 4-5     fDtrControl: 1 (enabled: Linux raises DTR while open), 0 at B0 (hang-up)
//   flags bit 6        fDsrSensitivity: 0
//   flags bit 7        fTXContinueOnXoff: 1 (Linux goes on sending after it has sent XOFF)
//   flags bit 8        fOutX: IXON
//   flags bit 9        fInX: IXOFF
//   flags bits 10-11   fErrorChar, fNull: 0
//   flags bits 12-13   fRtsControl: 2 (handshake) with CRTSCTS, else 1 (enabled), 0 at B0
//   flags bit 14       fAbortOnError: 0
//   XonLim, XoffLim, errorChar, evtChar, reserved words: 0 (no counterpart)
Dcb dcbFromTermios(const struct termios& attributes) {
    Dcb dcb;
    const speed_t speed = cfgetospeed(&attributes);
    dcb.baudRate = baudRateOf(speed);
    const tcflag_t c = attributes.c_cflag;
    const tcflag_t i = attributes.c_iflag;
    switch (c & CSIZE) {
        case CS5:
            dcb.byteSize = 5;
            break;
        case CS6:
            dcb.byteSize = 6;
            break;
        case CS7:
            dcb.byteSize = 7;
            break;
        default:
            dcb.byteSize = 8;
            break;
    }
    if (c & PARENB) {
        if (c & CMSPAR) {
            dcb.parity = (c & PARODD) ? 3 : 4;
        } else {
            dcb.parity = (c & PARODD) ? 1 : 2;
        }
    }
    if (c & CSTOPB) dcb.stopBits = dcb.byteSize == 5 ? 1 : 2;
    dcb.xonChar = static_cast<char>(attributes.c_cc[VSTART]);
    dcb.xoffChar = static_cast<char>(attributes.c_cc[VSTOP]);
    dcb.eofChar = static_cast<char>(attributes.c_cc[VEOF]);

    const bool hungUp = speed == B0;
    uint32_t flags = dcb::fBinary | dcb::fTXContinueOnXoff;
    if (i & INPCK) flags |= dcb::fParity;
    if (c & CRTSCTS) flags |= dcb::fOutxCtsFlow;
    if (i & IXON) flags |= dcb::fOutX;
    if (i & IXOFF) flags |= dcb::fInX;
    if (!hungUp) {
        flags |= dcb::dtrControl(dcb::DTR_CONTROL_ENABLE);
        flags |=
            dcb::rtsControl((c & CRTSCTS) ? dcb::RTS_CONTROL_HANDSHAKE : dcb::RTS_CONTROL_ENABLE);
    }
    dcb.flags = flags;
    return dcb;
}

}  // namespace vadrel::serial
