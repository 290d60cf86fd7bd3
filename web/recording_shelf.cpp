// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/recording_shelf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "recording/recording_format.h"

namespace vadrel::web {

namespace {

constexpr std::size_t kEdgeBytes = 4096;

std::string readAt(int fd, off_t offset, std::size_t size) {
    std::string text(size, '\0');
    ssize_t got = ::pread(fd, text.data(), size, offset);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// The start and end of a row line ("start_utc,end_utc,..."); false for any other line.
bool rowTimes(std::string_view line, int64_t& start, int64_t& end) {
    auto first = line.find(',');
    if (first == std::string_view::npos) return false;
    auto second = line.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    return recording::parseIsoUtc(line.substr(0, first), start) &&
           recording::parseIsoUtc(line.substr(first + 1, second - first - 1), end);
}

// Looks at the file's first and last few kilobytes only, so a weeks-long recording costs the
// same as a short one.
RecordingEntry describe(int fd, const std::string& name, const struct stat& info) {
    RecordingEntry entry;
    entry.name = name;
    entry.size = static_cast<uint64_t>(info.st_size);
    entry.startUnixMs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000;
    int64_t firstStart = 0, firstEnd = 0, lastStart = 0, lastEnd = 0;
    bool haveFirst = false, haveLast = false;
    std::string head = readAt(fd, 0, kEdgeBytes);
    std::size_t at = 0;
    while (!haveFirst && at < head.size()) {
        auto end = head.find('\n', at);
        if (end == std::string::npos) break;
        haveFirst = rowTimes(std::string_view(head).substr(at, end - at), firstStart, firstEnd);
        at = end + 1;
    }
    if (!haveFirst) return entry;
    off_t tailAt = info.st_size > static_cast<off_t>(kEdgeBytes) ? info.st_size - kEdgeBytes : 0;
    std::string tail = readAt(fd, tailAt, kEdgeBytes);
    std::size_t end = tail.size();
    while (!haveLast && end > 0) {
        auto lineEnd = tail.rfind('\n', end - 1);
        if (lineEnd == std::string::npos) break;
        auto lineStart = lineEnd == 0 ? std::string::npos : tail.rfind('\n', lineEnd - 1);
        std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
        haveLast =
            rowTimes(std::string_view(tail).substr(from, lineEnd - from), lastStart, lastEnd);
        end = lineEnd;
    }
    entry.startUnixMs = firstStart;
    entry.lengthMs = std::max<int64_t>(0, (haveLast ? lastEnd : firstEnd) - firstStart);
    return entry;
}

}  // namespace

RecordingShelf::RecordingShelf(std::string folder, std::size_t maxListed)
    : folder_(std::move(folder)), maxListed_(maxListed) {}

std::vector<RecordingEntry> RecordingShelf::listLocked(int folderFd) {
    std::vector<std::string> names;
    int scanFd = ::dup(folderFd);
    DIR* dir = scanFd >= 0 ? ::fdopendir(scanFd) : nullptr;
    if (!dir) {
        if (scanFd >= 0) ::close(scanFd);
        return {};
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0 && name[0] != '.')
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), std::greater<>());

    std::vector<RecordingEntry> entries;
    std::map<std::string, Cached> kept;
    for (const std::string& name : names) {
        if (entries.size() == maxListed_) break;
        struct stat info {};
        // Links are not followed: only a file that is itself in the folder is listed.
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        int64_t modified =
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        auto found = cache_.find(name);
        if (found != cache_.end() && found->second.size == static_cast<uint64_t>(info.st_size) &&
            found->second.modifiedNs == modified) {
            entries.push_back(found->second.entry);
            kept.insert(*found);
            continue;
        }
        int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        RecordingEntry entry = describe(fd, name, info);
        ::close(fd);
        kept[name] = {static_cast<uint64_t>(info.st_size), modified, entry};
        entries.push_back(std::move(entry));
    }
    cache_ = std::move(kept);
    return entries;
}

std::vector<RecordingEntry> RecordingShelf::list() {
    std::lock_guard lock(mutex_);
    int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return {};
    auto entries = listLocked(folderFd);
    ::close(folderFd);
    return entries;
}

int RecordingShelf::open(const std::string& name, uint64_t& size) {
    std::lock_guard lock(mutex_);
    int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return -1;
    int fd = -1;
    for (const RecordingEntry& entry : listLocked(folderFd)) {
        if (entry.name != name) continue;
        // The listed name is opened, not the request's text.
        fd = ::openat(folderFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) size = static_cast<uint64_t>(info.st_size);
        break;
    }
    ::close(folderFd);
    return fd;
}

}  // namespace vadrel::web
