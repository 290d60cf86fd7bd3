// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/sys_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vadrel::serial {
namespace {
// Kernel-internal "no such ioctl"; some drivers let it through to user space.
constexpr int kENOIOCTLCMD = 515;
}  // namespace

SysOutcome outcomeOf(int error) {
    switch (error) {
        case 0:
            return SysOutcome::ok;
        case EINTR:
            return SysOutcome::interrupted;
        case EINVAL:
        case ENOTTY:
        case ENOSYS:
        case EOPNOTSUPP:
        case kENOIOCTLCMD:
            return SysOutcome::unsupported;
        case EPERM:
        case EACCES:
            return SysOutcome::denied;
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
        case EPIPE:
            return SysOutcome::gone;
        default:
            return SysOutcome::failed;
    }
}

SysResult sysResult(int returned, int error) {
    if (returned >= 0) return {};
    return {outcomeOf(error), error};
}

std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

std::string failureText(const char* call, const std::string& path, int error) {
    return std::string(call) + " failed on " + path + ": " + errorText(error);
}

LogLine standardErrorLog() {
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

std::string openFailureText(const std::string& path, int error) {
    const std::string system = " (" + errorText(error) + ").";
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "Das Gerät " + path + " gibt es nicht" + system;
        case EACCES:
        case EPERM:
            return "Kein Zugriff auf " + path + system +
                   " Serielle Ports darf die Gruppe dialout öffnen: sudo usermod -aG dialout "
                   "$USER, dann neu anmelden.";
        case EBUSY:
            return path + " ist schon in Gebrauch, wohl von einem anderen Programm" + system;
        case ENOTTY:
            return path + " ist kein Terminal" + system;
        default:
            return path + " lässt sich nicht öffnen" + system;
    }
}

}  // namespace vadrel::serial
