// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vadrel::publishing {

namespace {

std::string systemText(const char* call, int error) {
    return std::string(call) + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

int makeFolders(const std::string& path) {
    if (path.empty() || path == "/") return 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (int error = makeFolders(folderOf(path))) return error;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::string defaultSecretsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/vadrel-terminal/secrets";
}

Secrets Secrets::load(const std::string& path) {
    Secrets secrets;
    secrets.path_ = path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT) secrets.problem_ = path + ": " + systemText("open", errno);
        return secrets;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        secrets.problem_ = path + ": " + systemText("fstat", errno);
    } else if (!S_ISREG(info.st_mode)) {
        secrets.problem_ = path + " ist keine gewöhnliche Datei.";
    } else if (info.st_uid != ::geteuid()) {
        secrets.problem_ = path + " gehört einem anderen Benutzer; die Geheimnisse darin werden "
                                  "nicht verwendet.";
    } else if ((info.st_mode & 077) != 0) {
        secrets.problem_ = path + " ist für andere lesbar; die Geheimnisse darin werden nicht "
                                  "verwendet. Abhilfe: chmod 600 " + path;
    }
    std::string text;
    if (secrets.problem_.empty()) {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) secrets.problem_ = path + ": " + systemText("read", errno);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (!secrets.problem_.empty()) return secrets;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        secrets.values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return secrets;
}

std::optional<std::string> Secrets::value(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string saveSecrets(const std::string& path, const std::map<std::string, std::string>& values) {
    std::string folder = folderOf(path);
    if (int error = makeFolders(folder)) return folder + ": " + systemText("mkdir", error);
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return temporary + ": " + systemText("open", errno);
    std::string text;
    for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    std::string problem;
    if (::fchmod(fd, 0600) != 0) problem = systemText("fchmod", errno);
    std::size_t done = 0;
    while (problem.empty() && done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) problem = systemText("write", errno);
        else done += static_cast<std::size_t>(wrote);
    }
    if (problem.empty() && ::fsync(fd) != 0) problem = systemText("fsync", errno);
    ::close(fd);
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        problem = systemText("rename", errno);
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return temporary + ": " + problem;
    }
    return {};
}

}  // namespace vadrel::publishing
