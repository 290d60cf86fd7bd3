// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "serial/cts_observer.h"
#include "serial/dcb_flags.h"
#include "serial/edge_queue.h"
#include "serial/posix_console.h"
#include "serial/sys_error.h"
#include "serial/sysfs_tty.h"

namespace vadrel::serial {
namespace {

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

// 0, or the error number of sigaction (then the signal would end the process: never sent).
int installWakeHandler() {
    static std::once_flag once;
    static int error = 0;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the signal has to end the blocking ioctl
        if (sigaction(wakeSignal(), &action, nullptr) != 0) error = errno;
    });
    return error;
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
            // An unhandled wake signal would end the process.
            if (const int error = installWakeHandler(); error != 0) return error;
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
        if (const int error = installWakeHandler(); error != 0) return error;
        return pthread_kill(thread, wakeSignal());
    };
    sys.interruptSelfAfter = [](std::chrono::nanoseconds after) {
        thread_local SelfWakeTimer timer;
        return timer.arm(after);
    };
    sys.log = standardErrorLog();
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

class PosixPort final : public CommDevice, private CtsLines {
  public:
    PosixPort(std::string path, int fd, std::shared_ptr<const PosixSys> sys, std::string ttyName,
              CtsMethod method, std::optional<serial_struct> serialBefore)
        : path_(std::move(path)),
          fd_(fd),
          sys_(std::move(sys)),
          serialBefore_(serialBefore),
          observer_(*this, queue_, path_, std::move(ttyName), std::move(method)) {}
    ~PosixPort() override { close(); }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    void close() override {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        observer_.stop();
        queue_.close();
        if (serialBefore_) {
            serial_struct before = *serialBefore_;
            if (sys_->ioctl(fd_, TIOCSSERIAL, &before) != 0) sayOnce("TIOCSSERIAL ioctl", errno);
        }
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
        if (!watch || observer_.failed()) observer_.stop();
        if (observer_.failed()) return false;
        queue_.setMask(mask);
        if (watch && !observer_.running()) return observer_.start();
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

    CtsMethod ctsMethod() const override { return observer_.method(); }

  private:
    bool ioctlLocked(const char* name, unsigned long request, void* arg) {
        if (sys_->ioctl(fd_, request, arg) == 0) return true;
        sayOnce(name, errno);
        return false;
    }

    // The observer's system calls.
    SysResult readCount(uint32_t& count) override {
        struct serial_icounter_struct counters {};
        const int returned = sys_->ioctl(fd_, TIOCGICOUNT, &counters);
        const SysResult result = sysResult(returned, errno);
        if (result.ok()) count = static_cast<uint32_t>(counters.cts);
        return result;
    }
    SysResult readLevel(bool& level) override {
        int bits = 0;
        const int returned = sys_->ioctl(fd_, TIOCMGET, &bits);
        const SysResult result = sysResult(returned, errno);
        if (result.ok()) level = (bits & TIOCM_CTS) != 0;
        return result;
    }
    SysResult waitForChange() override {
        const int returned = sys_->ioctl(
            fd_, TIOCMIWAIT, reinterpret_cast<void*>(static_cast<uintptr_t>(TIOCM_CTS)));
        return sysResult(returned, errno);
    }
    bool releaseWaitsEvery(std::chrono::nanoseconds period) override {
        if (!sys_->interruptSelfAfter) return false;
        if (const int error = sys_->interruptSelfAfter(period); error != 0) {
            sayOnce("timer_settime", error);
            return false;
        }
        return true;
    }
    void interrupt(std::thread::native_handle_type thread) override {
        if (const int error = sys_->interruptThread(thread); error != 0)
            sayOnce("pthread_kill", error);
    }
    void enterThread() override { unblockWakeSignal(); }
    void say(const std::string& line) override { sys_->log(line); }

    // A gone device fails every refresh the same way: each distinct failure is said once.
    void sayOnce(const char* call, int error) override {
        {
            std::lock_guard lock(saidMutex_);
            if (!said_.emplace(call, error).second) return;
        }
        sys_->log(failureText(call, path_, error));
    }

    const std::string path_;
    const int fd_;
    const std::shared_ptr<const PosixSys> sys_;
    // The serial flags before the latency was lowered, put back at close.
    const std::optional<serial_struct> serialBefore_;
    std::mutex saidMutex_;
    std::set<std::pair<std::string, int>> said_;

    std::mutex mutex_;  // serialises the calls from other threads with close
    bool open_ = true;
    EdgeQueue queue_;
    CtsObserver observer_;
};

// An FTDI adapter sends its line states at least once per latency period. ftdi_sio lets the
// tty's user set ASYNC_LOW_LATENCY (it is in ASYNC_USR_MASK), and then runs the adapter's
// latency timer at 1 ms. The flags as they were, for the close; none when nothing was changed.
std::optional<serial_struct> lowerLatency(const PosixSys& sys, int fd, const std::string& path) {
    serial_struct before{};
    if (sys.ioctl(fd, TIOCGSERIAL, &before) != 0) {
        sys.log(failureText("TIOCGSERIAL ioctl", path, errno) + "; the latency stays as it is");
        return std::nullopt;
    }
    if (before.flags & ASYNC_LOW_LATENCY) return std::nullopt;
    serial_struct lowered = before;
    lowered.flags |= ASYNC_LOW_LATENCY;
    if (sys.ioctl(fd, TIOCSSERIAL, &lowered) != 0) {
        sys.log(failureText("TIOCSSERIAL ioctl", path, errno) + "; the latency stays as it is");
        return std::nullopt;
    }
    return before;
}

}  // namespace

std::shared_ptr<const PosixSys> realPosixSys() {
    static const auto sys = std::make_shared<const PosixSys>(makeRealSys());
    return sys;
}

PortHandle openPosixPort(const std::string& path, std::shared_ptr<const PosixSys> sys) {
    if (!sys) sys = realPosixSys();
    // Decide before opening: opening a console is already more than it should see.
    struct stat before {};
    const auto failure = [&path, &sys](const char* call, int error) {
        sys->log(failureText(call, path, error));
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
        if (error == ENOTTY) sys->log(path + " is not a terminal");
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
    const TtyInfo info = readTtyInfo(sys->sysfsRoot, ttyName);
    CtsMethod method = ctsMethodOf(info);
    std::optional<serial_struct> serialBefore;
    if (sys->unknownDriver) {
        method = CtsMethod{.driver = info.driver, .checking = true};
    } else if (method.known && method.latencyMs > 1) {
        serialBefore = lowerLatency(*sys, fd, path);
        // What the driver made of it, as sysfs reads it back.
        method = ctsMethodOf(readTtyInfo(sys->sysfsRoot, ttyName));
        method.latencyLowered = serialBefore.has_value() && method.latencyMs == 1;
    }
    return std::make_shared<PosixPort>(path, fd, std::move(sys), ttyName, method, serialBefore);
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
