// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures of system calls: the one place where an error number becomes a small category, and
// the texts that name the failing call and the system's reason.
#include <functional>
#include <string>

namespace vadrel::serial {

// What a system call's result means to the backend; callers never look at errno again.
enum class SysOutcome {
    ok,
    interrupted,  // a signal ended a blocking call (EINTR)
    unsupported,  // the driver does not implement it (ENOTTY, EINVAL, ENOIOCTLCMD, ...)
    denied,       // not allowed for this user (EPERM, EACCES)
    gone,         // the device has gone (EIO, ENODEV, ENXIO, ...)
    failed,       // anything else
};

struct SysResult {
    SysOutcome outcome = SysOutcome::ok;
    int error = 0;  // the system's error number; 0 when ok
    bool ok() const { return outcome == SysOutcome::ok; }
};

SysOutcome outcomeOf(int error);
// The result of a call that returned `returned` (0 or more: success) with `error` in errno.
SysResult sysResult(int returned, int error);

// strerror's text, safe from any thread.
std::string errorText(int error);
// "<call> failed on <path>: <reason>"
std::string failureText(const char* call, const std::string& path, int error);
// Why opening `path` failed with `error`, for the user (German), with the system's own text.
std::string openFailureText(const std::string& path, int error);

// Where the device layer says what went wrong or how it counts: one line, no newline.
using LogLine = std::function<void(const std::string& line)>;
// Writes each line to standard error.
LogLine standardErrorLog();

}  // namespace vadrel::serial
