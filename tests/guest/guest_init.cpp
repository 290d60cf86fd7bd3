// SPDX-License-Identifier: GPL-3.0-or-later
// The guest's /init: mounts what the tests need and runs them: the 8250 tests on ttyS1, again
// with the driver treated as unknown, then (after loading the USB serial modules) the FTDI tests
// on ttyUSB0. Each run is framed by "guest: run NAME" and "guest: run NAME exit N" lines that
// the host reads. Ends the machine through the debug-exit port (power-off if that fails).
#include <fcntl.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned short kDebugExitPort = 0xf4;
constexpr int kUsbPortWaitSeconds = 60;  // enumeration under software emulation takes seconds
constexpr const char* kUsbPort = "/dev/ttyUSB0";

// In dependency order; the initramfs holds them under /modules.
constexpr const char* kUsbModules[] = {"usb-common", "usbcore",   "xhci-hcd",
                                       "xhci-pci",   "usbserial", "ftdi_sio"};

void mountOrSay(const char* type, const char* target) {
    if (mount(type, target, type, 0, nullptr) != 0)
        std::printf("guest: mounting %s on %s failed: %s\n", type, target, std::strerror(errno));
}

int runProgram(const char* program, const char* extraEnvironment) {
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    if (extraEnvironment) environment.push_back(const_cast<char*>(extraEnvironment));
    environment.push_back(nullptr);
    char plain[] = "--gtest_color=no";
    char* argv[] = {const_cast<char*>(program), plain, nullptr};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execve(program, argv, environment.data());
        std::printf("guest: cannot start %s: %s\n", program, std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::printf("guest: %s ended by signal %d\n", program, WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

bool loadModule(const char* name) {
    const std::string path = std::string("/modules/") + name + ".ko";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("guest: module %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const long rc = syscall(SYS_finit_module, fd, "", 0);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EEXIST) {
        std::printf("guest: loading %s failed: %s\n", name, std::strerror(error));
        return false;
    }
    return true;
}

double secondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Loads the modules and waits until the adapter's terminal is there; false with a reason said.
bool prepareUsbPort() {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (const char* name : kUsbModules)
        if (!loadModule(name)) return false;
    struct stat info {};
    while (::stat(kUsbPort, &info) != 0) {
        if (secondsSince(start) > kUsbPortWaitSeconds) {
            std::printf("guest: %s did not appear within %d s of loading the modules\n", kUsbPort,
                        kUsbPortWaitSeconds);
            return false;
        }
        usleep(20'000);
    }
    std::printf("guest: %s there %.1f s after loading the modules\n", kUsbPort,
                secondsSince(start));
    return true;
}

}  // namespace

int main() {
    mountOrSay("proc", "/proc");
    mountOrSay("sysfs", "/sys");
    mountOrSay("devtmpfs", "/dev");

    struct Run {
        const char* name;
        const char* program;
        const char* environment;
        bool usb;
    };
    const Run runs[] = {
        {"8250", "/real_driver_tests", nullptr, false},
        {"8250-unknown", "/real_driver_tests", "VADREL_GUEST_UNKNOWN_DRIVER=1", false},
        {"ftdi", "/ftdi_driver_tests", nullptr, true},
    };
    int failed = 0;
    for (const Run& run : runs) {
        std::printf("guest: run %s\n", run.name);
        const int rc =
            run.usb && !prepareUsbPort() ? 125 : runProgram(run.program, run.environment);
        std::printf("guest: run %s exit %d\n", run.name, rc);
        if (rc != 0) failed = 1;
    }
    std::fflush(stdout);
    sync();
    if (ioperm(kDebugExitPort, 1, 1) == 0) outb(static_cast<unsigned char>(failed), kDebugExitPort);
    reboot(RB_POWER_OFF);
    for (;;) pause();
}
