// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/posix_console.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "serial/sys_error.h"

namespace vadrel::serial {
namespace {

// /proc/consoles: one console a line, its name first and its "major:minor" last.
struct ConsoleEntry {
    std::string name;
    std::optional<dev_t> device;
};

std::vector<ConsoleEntry> parseConsoles(const std::string& text) {
    std::vector<ConsoleEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        ConsoleEntry entry;
        if (!(words >> entry.name)) continue;
        std::string word;
        std::string last;
        while (words >> word) last = word;
        unsigned major = 0;
        unsigned minor = 0;
        char colon = 0;
        std::istringstream number(last);
        if (number >> major >> colon >> minor && colon == ':') entry.device = makedev(major, minor);
        entries.push_back(std::move(entry));
    }
    return entries;
}

constexpr unsigned kConsoleMajor = 5;  // /dev/console is 5:1, whatever console it stands for
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kTtyMinor = 0;  // /dev/tty (5:0) stands for the controlling terminal

// The controlling terminal's device number: field 7 of /proc/self/stat, in the kernel's
// encoding (minor low byte, major, then the minor's high bits).
std::optional<dev_t> controllingTerminal(const PosixSys& sys) {
    std::string stat;
    if (!sys.readFile || !sys.readFile("/proc/self/stat", stat)) return std::nullopt;
    // The command name in parentheses may hold blanks: count the fields after its ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, ttyNr = 0;
    if (!(fields >> state >> parent >> group >> session >> ttyNr) || ttyNr <= 0)
        return std::nullopt;
    const auto encoded = static_cast<unsigned long long>(ttyNr);
    const auto major = static_cast<unsigned>((encoded >> 8) & 0xFFF);
    const auto minor = static_cast<unsigned>((encoded & 0xFF) | ((encoded >> 12) & 0xFFF00));
    return makedev(major, minor);
}

// The consoles /dev/console stands for, as the kernel lists them.
std::string activeConsoles(const PosixSys& sys) {
    std::string text;
    if (!sys.readFile || !sys.readFile("/sys/class/tty/console/active", text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Says in the log why a device is not opened, and keeps the reason for the user.
bool refuse(const PosixSys& sys, const std::string& said, const std::string& reason) {
    sys.log(said);
    setOpenFailureReason(reason);
    return true;
}

std::string consoleReason(const std::string& path, const std::string& console) {
    return path + " ist eine Kernel-Konsole (" + console +
           "); Leitungen und Break würden das System stören, darum öffnet das Programm sie "
           "nicht.";
}

}  // namespace

bool isKernelConsole(const PosixSys& sys, const std::string& path, const struct stat& info) {
    std::string text;
    if (!sys.readConsoles(text)) {
        const int error = errno;
        sys.log(failureText("reading /proc/consoles", path, error));
        return refuse(sys, path + ": cannot tell whether it is a kernel console; not opening it",
                      "Ob " + path + " eine Kernel-Konsole ist, lässt sich nicht feststellen (" +
                          errorText(error) + "); darum öffnet das Programm es nicht.");
    }
    const bool character = S_ISCHR(info.st_mode);
    if (character && info.st_rdev == makedev(kConsoleMajor, kConsoleMinor)) {
        std::string active = activeConsoles(sys);
        if (active.empty()) active = "console";
        return refuse(sys, path + " is the kernel console (" + active + "); not opening it",
                      consoleReason(path, active));
    }
    // /dev/tty opens the controlling terminal: check that one.
    dev_t device = info.st_rdev;
    bool alias = false;
    if (character && info.st_rdev == makedev(kConsoleMajor, kTtyMinor)) {
        if (const auto terminal = controllingTerminal(sys)) {
            device = *terminal;
            alias = true;
        }
    }
    const std::string real = alias ? std::string() : sys.realpath(path.c_str());
    for (const ConsoleEntry& entry : parseConsoles(text)) {
        const std::string consolePath = "/dev/" + entry.name;
        bool same = !real.empty() && real == sys.realpath(consolePath.c_str());
        if (!same && character) {
            if (entry.device && *entry.device == device) same = true;
            struct stat consoleInfo {};
            if (sys.stat(consolePath.c_str(), &consoleInfo) == 0 && S_ISCHR(consoleInfo.st_mode) &&
                consoleInfo.st_rdev == device)
                same = true;
        }
        if (same)
            return refuse(sys,
                          path + " is a kernel console (" + entry.name +
                              " in /proc/consoles); not opening it",
                          consoleReason(path, entry.name));
    }
    return false;
}

}  // namespace vadrel::serial
