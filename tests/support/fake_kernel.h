// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stand-in for the kernel behind the POSIX backend: device nodes, a terminal with modem
// lines, and the CTS wait and counter with the kernel's semantics (a wait notices only changes
// after it began; the counter is exact), as each serial driver implements them, with the sysfs
// tree that names the driver.
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/posix_port.h"

namespace vadrel::serial::testing {

// What a driver does with CTS.
struct DriverProfile {
    std::string driver;          // the name sysfs gives; empty: sysfs names no driver
    int waitError = 0;           // TIOCMIWAIT fails with this
    bool waitWakesOnCts = true;  // false: only a signal ends a CTS wait
    int countError = 0;          // TIOCGICOUNT fails with this
    bool countMoves = true;      // false: TIOCGICOUNT succeeds, its CTS count never moves
    bool levelFollows = true;    // false: TIOCMGET always reports CTS set
    int latencyMs = 0;           // line states reach the driver once per period: changes within one
                                 // period that end where they began are never seen
    // The 8250 with CLOCAL: its counter moves only once a wait has turned the modem-status
    // interrupt on (until the port closes); before that the UART latches one change, which a
    // modem-status read clears and the interrupt's enabling counts.
    bool countsOnceWaited = false;
};

// The drivers as the kernel has them: serial8250, ftdi_sio, pl2303, ch341-uart, cp210x,
// cdc_acm. ftdi_sio also takes ASYNC_LOW_LATENCY (its latency_timer then reads 1).
const std::vector<DriverProfile>& kernelDriverProfiles();
const DriverProfile& kernelDriverProfile(const std::string& driver);

class FakeKernel {
  public:
    struct Node {
        dev_t device = 0;
        mode_t mode = S_IFCHR | 0660;
        std::string realPath;  // where its symbolic links lead; empty: the path itself
        int openError = 0;     // open() fails with this (EACCES, EBUSY, ...)
    };

    // The terminal /dev/ttyUSB0, driven by serial8250 unless a profile is given.
    FakeKernel();
    explicit FakeKernel(const DriverProfile& profile);
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    // Set up before the port opens.
    std::map<std::string, Node> nodes;
    std::string consoles = "ttyS0                -W- (EC  p a)    4:64\n";
    bool consolesReadable = true;
    // Small system files by path (/proc/self/stat, /sys/class/tty/console/active).
    std::map<std::string, std::string> files;
    bool terminal = true;
    int serialError = 0;  // TIOCSSERIAL fails with this (EPERM: not allowed for this user)
    // From the profile; a test may change them before the port opens.
    int waitError = 0;   // TIOCMIWAIT always fails with this (a driver that cannot wait)
    int countError = 0;  // TIOCGICOUNT always fails with this (a driver that cannot count)
    DriverProfile profile;
    std::string sysfsRoot;  // a temporary tree: class/tty/ttyUSB0/device/driver and kin
    struct termios attributes {};

    std::shared_ptr<const PosixSys> sys();

    // Device events, each taken at once by the kernel. The changes come within one latency
    // period of an adapter that has one.
    void changeCts(int changes);
    // Each of the next `waits` waits finds one CTS change that came after the caller's last
    // reading but just before the wait began: counted, yet too early to wake that wait.
    void changeCtsBeforeNextWaits(int waits);
    // The device is gone: every wait and line call fails with `error` from then on.
    void fail(int error);
    void setInputLines(int bits);  // TIOCM_DSR, TIOCM_RNG, TIOCM_CAR
    void failModemReads(int error);
    // The next `count` wakes of a waiting thread are lost.
    void loseWakes(int count);

    // Observations.
    // What the backend said in its log, one line each (also written to standard error).
    std::vector<std::string> said() const;
    int serialFlags() const;           // the flags TIOCSSERIAL set last
    std::string latencyTimer() const;  // the adapter's latency_timer file as sysfs shows it
    std::vector<std::string> opened() const;
    int closes() const;
    bool exclusive() const;
    int outputLines() const;  // TIOCM_RTS, TIOCM_DTR
    bool breakOn() const;
    int blockedWaits() const;
    // Waits until a wait is blocked in TIOCMIWAIT (false after a generous time-out).
    bool awaitBlockedWait() const;
    // Waits until a wait is blocked that nothing but a change or a signal ends (no release
    // armed by interruptSelfAfter), one entered after the first `enteredAfter` waits: the port
    // has taken what came before and is idle (false after a generous time-out).
    bool awaitIdleWait(int enteredAfter = 0) const;
    int waitEntries() const;  // TIOCMIWAIT calls so far
    // Waits until TIOCMIWAIT has been entered `count` times in all.
    bool awaitWaitEntries(int count) const;
    int modemReads() const;  // TIOCMGET calls so far
    int ioctls() const;      // ioctl calls so far, waits included
    // Waits until TIOCMGET has been called `count` times in all.
    bool awaitModemReads(int count) const;

  private:
    int ioctl(unsigned long request, void* arg);
    int waitForCts();
    void buildSysfs();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> opened_;
    std::string openPath_;
    int closes_ = 0;
    bool exclusive_ = false;
    bool open_ = false;
    uint32_t ctsCount_ = 0;
    uint64_t ctsSeen_ = 0;  // changes the driver saw, whatever it does with them
    int modemReads_ = 0;
    bool ctsLevel_ = false;
    int inputLines_ = 0;
    int outputLines_ = 0;
    int modemReadError_ = 0;
    bool breakOn_ = false;
    int failure_ = 0;
    uint64_t wakes_ = 0;
    int wakesToLose_ = 0;
    int blockedWaits_ = 0;
    int idleWaitEntry_ = 0;  // the entry number of the idle wait now blocked; 0: none
    int waitEntries_ = 0;
    int ioctls_ = 0;
    int changesBeforeWaits_ = 0;
    bool modemInterrupt_ = false;  // the 8250's modem-status interrupt is on
    bool changeLatched_ = false;   // the UART holds a change the driver has not counted
    int serialFlags_ = 0;
    std::vector<std::string> said_;
    std::chrono::nanoseconds waitRelease_{0};  // armed by interruptSelfAfter; 0: none
};

}  // namespace vadrel::serial::testing
