// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_kernel.h"

#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <linux/serial.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vadrel::serial::testing {
namespace {
constexpr int kFd = 42;
}

const std::vector<DriverProfile>& kernelDriverProfiles() {
    static const std::vector<DriverProfile> profiles = {
        {.driver = "serial8250", .countsOnceWaited = true},
        {.driver = "ftdi_sio", .latencyMs = 16},
        {.driver = "pl2303", .countError = ENOTTY},
        {.driver = "ch341-uart", .countError = ENOTTY},
        {.driver = "cp210x", .waitError = ENOTTY, .countMoves = false},
        {.driver = "cdc_acm", .waitWakesOnCts = false, .countMoves = false, .levelFollows = false},
    };
    return profiles;
}

const DriverProfile& kernelDriverProfile(const std::string& driver) {
    for (const DriverProfile& profile : kernelDriverProfiles())
        if (profile.driver == driver) return profile;
    throw std::invalid_argument("no driver profile " + driver);
}

FakeKernel::FakeKernel() : FakeKernel(kernelDriverProfile("serial8250")) {}

FakeKernel::FakeKernel(const DriverProfile& driverProfile)
    : waitError(driverProfile.waitError),
      countError(driverProfile.countError),
      profile(driverProfile) {
    buildSysfs();
    nodes["/dev/ttyUSB0"] = Node{makedev(188, 0), S_IFCHR | 0660, ""};
    nodes["/dev/ttyS0"] = Node{makedev(4, 64), S_IFCHR | 0660, ""};
    nodes["/dev/console"] = Node{makedev(5, 1), S_IFCHR | 0600, ""};
    cfsetospeed(&attributes, B9600);
    cfsetispeed(&attributes, B9600);
    attributes.c_cflag |= CS8 | CREAD | CLOCAL;
}

FakeKernel::~FakeKernel() {
    std::error_code error;
    std::filesystem::remove_all(sysfsRoot, error);
}

// The tree sysfs has for a USB adapter: the terminal's device is the adapter's port, whose
// driver link names the driver; the USB device above it has the product string.
void FakeKernel::buildSysfs() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "fake-sysfs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    sysfsRoot = pattern;
    const fs::path root(sysfsRoot);
    const fs::path usb = root / "devices" / "usb1" / "1-1";
    const fs::path port = usb / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(port);
    fs::create_directories(root / "class" / "tty" / "ttyUSB0");
    fs::create_directory_symlink(port, root / "class" / "tty" / "ttyUSB0" / "device");
    std::ofstream(usb / "product") << "Fake " << profile.driver << " adapter\n";
    if (!profile.driver.empty()) {
        const fs::path driver = root / "bus" / "usb-serial" / "drivers" / profile.driver;
        fs::create_directories(driver);
        fs::create_directory_symlink(driver, port / "driver");
    }
    if (profile.latencyMs > 0) std::ofstream(port / "latency_timer") << profile.latencyMs << "\n";
}

std::string FakeKernel::latencyTimer() const {
    std::ifstream in(std::filesystem::path(sysfsRoot) / "devices" / "usb1" / "1-1" / "1-1:1.0" /
                     "ttyUSB0" / "latency_timer");
    std::string line;
    std::getline(in, line);
    return line;
}

std::shared_ptr<const PosixSys> FakeKernel::sys() {
    auto sys = std::make_shared<PosixSys>();
    sys->sysfsRoot = sysfsRoot;
    sys->open = [this](const char* path, int) {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        if (!nodes.count(path)) {
            errno = ENOENT;
            return -1;
        }
        if (const int error = nodes[path].openError; error != 0) {
            errno = error;
            return -1;
        }
        openPath_ = path;
        open_ = true;
        return kFd;
    };
    sys->close = [this](int) {
        std::lock_guard lock(mutex_);
        ++closes_;
        open_ = false;
        modemInterrupt_ = false;
        return 0;
    };
    sys->log = [this](const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            said_.push_back(line);
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    sys->ioctl = [this](int, unsigned long request, void* arg) { return ioctl(request, arg); };
    sys->tcgetattr = [this](int, struct termios* out) {
        if (!terminal) {
            errno = ENOTTY;
            return -1;
        }
        *out = attributes;
        return 0;
    };
    const auto fill = [this](const std::string& path, struct stat* info) {
        const auto node = nodes.find(path);
        if (node == nodes.end()) {
            errno = ENOENT;
            return -1;
        }
        *info = {};
        info->st_mode = node->second.mode;
        info->st_rdev = node->second.device;
        return 0;
    };
    sys->fstat = [this, fill](int, struct stat* info) {
        std::string path;
        {
            std::lock_guard lock(mutex_);
            path = openPath_;
        }
        return fill(path, info);
    };
    sys->stat = [fill](const char* path, struct stat* info) { return fill(path, info); };
    sys->realpath = [this](const char* path) {
        const auto node = nodes.find(path);
        if (node == nodes.end()) {
            errno = ENOENT;
            return std::string();
        }
        return node->second.realPath.empty() ? std::string(path) : node->second.realPath;
    };
    sys->readConsoles = [this](std::string& text) {
        if (!consolesReadable) {
            errno = EACCES;
            return false;
        }
        text = consoles;
        return true;
    };
    sys->readFile = [this](const char* path, std::string& text) {
        const auto file = files.find(path);
        if (file == files.end()) {
            errno = ENOENT;
            return false;
        }
        text = file->second;
        return true;
    };
    sys->interruptThread = [this](std::thread::native_handle_type) {
        {
            std::lock_guard lock(mutex_);
            if (wakesToLose_ > 0) {
                --wakesToLose_;
                return 0;
            }
            ++wakes_;
        }
        changed_.notify_all();
        return 0;
    };
    // Only the observer asks, and only for its waits.
    sys->interruptSelfAfter = [this](std::chrono::nanoseconds after) {
        std::lock_guard lock(mutex_);
        waitRelease_ = after;
        return 0;
    };
    return sys;
}

int FakeKernel::waitForCts() {
    std::unique_lock lock(mutex_);
    if (waitError != 0) {
        errno = waitError;
        return -1;
    }
    uint64_t seen = ctsSeen_;
    // The first wait turns the 8250's modem-status interrupt on: a latched change is counted
    // at once and ends this wait.
    if (profile.countsOnceWaited && !modemInterrupt_) {
        modemInterrupt_ = true;
        if (changeLatched_) {
            changeLatched_ = false;
            ++ctsSeen_;
            if (profile.countMoves) ++ctsCount_;
        }
    }
    // Like the kernel: only changes after the wait began wake it, and a signal only breaks a
    // wait that is already blocked.
    if (changesBeforeWaits_ > 0) {
        --changesBeforeWaits_;
        ctsLevel_ = !ctsLevel_;
        ++ctsSeen_;
        if (profile.countMoves) ++ctsCount_;
        seen = ctsSeen_;
    }
    const uint64_t wakes = wakes_;
    const auto ctsWoke = [&] { return profile.waitWakesOnCts && ctsSeen_ != seen; };
    const auto ended = [&] { return ctsWoke() || wakes_ != wakes || failure_ != 0; };
    const std::chrono::nanoseconds release = waitRelease_;
    ++blockedWaits_;
    ++waitEntries_;
    if (release.count() == 0) idleWaitEntry_ = waitEntries_;
    changed_.notify_all();
    bool released = false;
    if (release.count() == 0)
        changed_.wait(lock, ended);
    else
        released = !changed_.wait_for(lock, release, ended);
    --blockedWaits_;
    if (release.count() == 0) idleWaitEntry_ = 0;
    if (ctsWoke()) return 0;
    errno = released || wakes_ != wakes ? EINTR : failure_;
    return -1;
}

int FakeKernel::ioctl(unsigned long request, void* arg) {
    {
        std::lock_guard lock(mutex_);
        ++ioctls_;
    }
    if (request == TIOCMIWAIT) return waitForCts();
    std::lock_guard lock(mutex_);
    if (!open_) {
        errno = EBADF;
        return -1;
    }
    switch (request) {
        case TIOCGICOUNT: {
            if (countError != 0 || failure_ != 0) {
                errno = countError != 0 ? countError : failure_;
                return -1;
            }
            auto* counters = static_cast<serial_icounter_struct*>(arg);
            *counters = {};
            counters->cts = static_cast<int>(ctsCount_);
            return 0;
        }
        case TIOCMGET: {
            ++modemReads_;
            changeLatched_ = false;  // reading the modem status clears the UART's delta
            changed_.notify_all();
            const int error = failure_ != 0 ? failure_ : modemReadError_;
            if (error != 0) {
                errno = error;
                return -1;
            }
            const bool cts = profile.levelFollows ? ctsLevel_ : true;
            *static_cast<int*>(arg) = inputLines_ | outputLines_ | (cts ? TIOCM_CTS : 0);
            return 0;
        }
        case TIOCMBIS:
            outputLines_ |= *static_cast<int*>(arg);
            return 0;
        case TIOCMBIC:
            outputLines_ &= ~*static_cast<int*>(arg);
            return 0;
        case TIOCSBRK:
            breakOn_ = true;
            return 0;
        case TIOCCBRK:
            breakOn_ = false;
            return 0;
        case TIOCGSERIAL:
            *static_cast<serial_struct*>(arg) = {};
            static_cast<serial_struct*>(arg)->flags = serialFlags_;
            return 0;
        case TIOCSSERIAL: {
            if (serialError != 0) {
                errno = serialError;
                return -1;
            }
            serialFlags_ = static_cast<serial_struct*>(arg)->flags;
            if (profile.latencyMs > 0) {
                const std::filesystem::path timer = std::filesystem::path(sysfsRoot) / "devices" /
                                                    "usb1" / "1-1" / "1-1:1.0" / "ttyUSB0" /
                                                    "latency_timer";
                std::ofstream(timer)
                    << ((serialFlags_ & ASYNC_LOW_LATENCY) ? 1 : profile.latencyMs) << "\n";
            }
            return 0;
        }
        case TIOCEXCL:
            exclusive_ = true;
            return 0;
        case TIOCNXCL:
            exclusive_ = false;
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

void FakeKernel::changeCts(int changes) {
    {
        std::lock_guard lock(mutex_);
        if (changes % 2) ctsLevel_ = !ctsLevel_;
        // An adapter with a latency period reports only where the line ended up.
        const int seen = profile.latencyMs > 0 ? changes % 2 : changes;
        if (profile.countsOnceWaited && !modemInterrupt_) {
            changeLatched_ = changeLatched_ || seen > 0;
        } else {
            ctsSeen_ += static_cast<uint64_t>(seen);
            if (profile.countMoves) ctsCount_ += static_cast<uint32_t>(seen);
        }
    }
    changed_.notify_all();
}

void FakeKernel::changeCtsBeforeNextWaits(int waits) {
    std::lock_guard lock(mutex_);
    changesBeforeWaits_ = waits;
}

void FakeKernel::fail(int error) {
    {
        std::lock_guard lock(mutex_);
        failure_ = error;
    }
    changed_.notify_all();
}

void FakeKernel::setInputLines(int bits) {
    std::lock_guard lock(mutex_);
    inputLines_ = bits;
}

void FakeKernel::failModemReads(int error) {
    std::lock_guard lock(mutex_);
    modemReadError_ = error;
}

void FakeKernel::loseWakes(int count) {
    std::lock_guard lock(mutex_);
    wakesToLose_ = count;
}

std::vector<std::string> FakeKernel::said() const {
    std::lock_guard lock(mutex_);
    return said_;
}

int FakeKernel::serialFlags() const {
    std::lock_guard lock(mutex_);
    return serialFlags_;
}

std::vector<std::string> FakeKernel::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeKernel::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

bool FakeKernel::exclusive() const {
    std::lock_guard lock(mutex_);
    return exclusive_;
}

int FakeKernel::outputLines() const {
    std::lock_guard lock(mutex_);
    return outputLines_;
}

bool FakeKernel::breakOn() const {
    std::lock_guard lock(mutex_);
    return breakOn_;
}

int FakeKernel::blockedWaits() const {
    std::lock_guard lock(mutex_);
    return blockedWaits_;
}

bool FakeKernel::awaitBlockedWait() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return blockedWaits_ > 0; });
}

bool FakeKernel::awaitIdleWait(int enteredAfter) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return idleWaitEntry_ > enteredAfter; });
}

int FakeKernel::waitEntries() const {
    std::lock_guard lock(mutex_);
    return waitEntries_;
}

bool FakeKernel::awaitWaitEntries(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waitEntries_ >= count; });
}

int FakeKernel::ioctls() const {
    std::lock_guard lock(mutex_);
    return ioctls_;
}

int FakeKernel::modemReads() const {
    std::lock_guard lock(mutex_);
    return modemReads_;
}

bool FakeKernel::awaitModemReads(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return modemReads_ >= count; });
}

}  // namespace vadrel::serial::testing
