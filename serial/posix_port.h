// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The POSIX (Linux) backend: a terminal device, its lines through ioctls, and every CTS change
// from the kernel's wait-and-count interface. Only the backend and its test include this header.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serial/comm.h"
#include "serial/sys_error.h"

struct stat;
struct termios;

namespace vadrel::serial {

// Every system call the backend makes, so a test can stand in for the kernel. Calls return what
// the system call returns and leave the reason in errno.
struct PosixSys {
    std::function<int(const char* path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
    std::function<int(int fd, struct termios* attributes)> tcgetattr;
    std::function<int(int fd, struct stat* info)> fstat;
    std::function<int(const char* path, struct stat* info)> stat;
    // The path with every symbolic link resolved; empty (errno set) when it cannot be.
    std::function<std::string(const char* path)> realpath;
    // The text of /proc/consoles; false (errno set) when it cannot be read.
    std::function<bool(std::string& text)> readConsoles;
    // The text of a small system file (/proc/self/stat, /sys/class/tty/console/active).
    std::function<bool(const char* path, std::string& text)> readFile;
    // Breaks the given thread out of a blocking call (EINTR); an error number, 0 on success.
    // A wake that lands just before the call is lost, so the backend repeats it.
    std::function<int(std::thread::native_handle_type thread)> interruptThread;
    // From `after` on, breaks the calling thread out of blocking calls (EINTR), again every
    // `after` until called with zero; an error number, 0 on success. It bounds a wait that a
    // change just before the wait began would not end.
    std::function<int(std::chrono::nanoseconds after)> interruptSelfAfter;
    // Where sysfs is mounted: the driver of a terminal is read there (a test gives a tree of
    // its own).
    std::string sysfsRoot = "/sys";
    // Where failures and the counting method are said (standard error in the real one).
    LogLine log = standardErrorLog();
    // A test's hook: the driver table is not consulted, so the driver's behaviour is checked
    // as that of an unknown one.
    bool unknownDriver = false;
};

// The real system calls.
std::shared_ptr<const PosixSys> realPosixSys();

// Opens a terminal device for exclusive use. Refuses a kernel console and anything that is not
// a terminal; the reason goes to the log. Empty handle on failure. An adapter with a latency
// timer (ftdi_sio) is switched to low latency (1 ms) while it is open, where the driver lets
// the user; its method shows the latency read back from sysfs.
PortHandle openPosixPort(const std::string& path, std::shared_ptr<const PosixSys> sys = nullptr);

// The settings record for a terminal's attributes.
Dcb dcbFromTermios(const struct termios& attributes);

}  // namespace vadrel::serial
