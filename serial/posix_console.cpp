#include "serial/posix_console.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

bool isKernelConsole(const PosixSys& sys, const std::string& path, const struct stat& info) {
    std::string text;
    if (!sys.readConsoles(text)) {
        sayFailure("reading /proc/consoles", path, errno);
        std::fprintf(stderr, "%s: cannot tell whether it is a kernel console; not opening it\n",
                     path.c_str());
        return true;
    }
    const bool character = S_ISCHR(info.st_mode);
    if (character && info.st_rdev == makedev(kConsoleMajor, kConsoleMinor)) {
        std::fprintf(stderr, "%s is the kernel console; not opening it\n", path.c_str());
        return true;
    }
    const std::string real = sys.realpath(path.c_str());
    for (const ConsoleEntry& entry : parseConsoles(text)) {
        const std::string consolePath = "/dev/" + entry.name;
        bool same = !real.empty() && real == sys.realpath(consolePath.c_str());
        if (!same && character) {
            if (entry.device && *entry.device == info.st_rdev) same = true;
            struct stat consoleInfo {};
            if (sys.stat(consolePath.c_str(), &consoleInfo) == 0 && S_ISCHR(consoleInfo.st_mode) &&
                consoleInfo.st_rdev == info.st_rdev)
                same = true;
        }
        if (same) {
            std::fprintf(stderr, "%s is a kernel console (%s in /proc/consoles); not opening it\n",
                         path.c_str(), entry.name.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace vadrel::serial
