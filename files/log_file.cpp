// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/errors.h"

namespace vadrel::files {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr int kMaxLinkHops = 40;
constexpr std::string_view kTempAlphabet = "abcdefghijklmnopqrstuvwxyz012345";
constexpr std::size_t kTempRandomChars = 8;
constexpr std::string_view kTempSuffix = ".tmp";
// A temporary file this much older than its last change, and not locked, belongs to a save
// that was killed; a younger one may be a save in another process that has not locked yet.
constexpr time_t kStaleTempSeconds = 10;

// A failure with its errno, turned into FileCreateError for the caller's path at the end.
struct SaveFailure {
    int error;
    const char* reason = nullptr;  // instead of strerror(error)
};

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that a save through `path` replaces: symbolic links followed to their end (which
// need not exist yet), so that the links themselves stay.
std::string resolveLinks(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got < 0) throw SaveFailure{errno};
        if (static_cast<std::size_t>(got) >= target.size()) throw SaveFailure{ENAMETOOLONG};
        std::string next(target.data(), static_cast<std::size_t>(got));
        if (next.empty()) throw SaveFailure{ENOENT};
        path = next.front() == '/' ? next : folderOf(path) + "/" + next;
    }
    throw SaveFailure{ELOOP};
}

// ".<name>.<8 random characters>.tmp", the form TempFile gives its names.
bool isTempName(std::string_view name) {
    const std::size_t tail = 1 + kTempRandomChars + kTempSuffix.size();
    if (name.size() < 2 + tail || name.front() != '.') return false;
    if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
    const std::string_view random = name.substr(name.size() - tail + 1, kTempRandomChars);
    return name[name.size() - tail] == '.' &&
           random.find_first_not_of(kTempAlphabet) == std::string_view::npos;
}

// Removes the temporary files of killed saves: a live save holds a lock on its own.
void removeStaleTemps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;  // the save itself reports what is wrong with the folder
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name)) continue;
        const int fd =
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime >= kStaleTempSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The temporary file: removed again unless it has been renamed into place. It is locked while
// it lives, so a later save can tell it from one that a killed save left.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        const std::string folder = folderOf(target);
        const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
        const std::size_t decoration = 2 + kTempRandomChars + kTempSuffix.size();
        // Cut so that the temporary name is never longer than the system allows, however long
        // the target's own name is.
        const std::string name = nameOf(target);
        const std::string prefix =
            folder + "/." + name.substr(0, limit > decoration ? limit - decoration : 0) + ".";
        std::random_device seed;
        std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^
                               static_cast<uint64_t>(::getpid()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = prefix;
            uint64_t bits = random();
            for (std::size_t k = 0; k < kTempRandomChars; ++k, bits >>= 5)
                candidate += kTempAlphabet[bits & 31];
            candidate += kTempSuffix;
            // Mode 0666 lets the umask and a default ACL of the folder decide, as for any
            // newly created file.
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                ::flock(fd_, LOCK_EX | LOCK_NB);
                return;
            }
            if (errno != EEXIST) throw SaveFailure{errno};
        }
        throw SaveFailure{EEXIST};
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw SaveFailure{errno};
    }
    void renamedInto() { path_.clear(); }

  private:
    int fd_ = -1;
    std::string path_;
};

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            throw SaveFailure{errno};
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

void writeLines(int fd, const TextLines& lines) {
    std::string chunk;
    chunk.reserve(kChunkBytes);
    const std::size_t count = lines.count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = lines.line(i);
        if (chunk.size() + line.size() + 2 > kChunkBytes) {
            writeAll(fd, chunk);
            chunk.clear();
        }
        if (line.size() + 2 > kChunkBytes) {
            writeAll(fd, line);
            writeAll(fd, "\r\n");
        } else {
            chunk += line;
            chunk += "\r\n";
        }
    }
    writeAll(fd, chunk);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already in place; a folder that cannot be flushed only costs durability
    // after a crash, so it is reported, not failed.
    if (fd < 0 || ::fsync(fd) != 0)
        std::fprintf(stderr, "fsync of folder \"%s\" failed: %s\n", folder.c_str(),
                     std::strerror(errno));
    if (fd >= 0) ::close(fd);
}

uint64_t byteCount(const TextLines& lines) {
    uint64_t bytes = 0;
    for (std::size_t i = 0; i < lines.count(); ++i) bytes += lines.line(i).size() + 2;
    return bytes;
}

// A file with more than one name: renaming would break its other links, so it is written in
// place, once the space for the new text is allocated (or, where the file system cannot
// allocate ahead, known to be free).
template <typename Write>
void writeInPlace(const std::string& target, const struct stat& old, uint64_t bytes, Write& write) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw SaveFailure{errno};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (bytes > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) != 0) {
        if (errno != EOPNOTSUPP) throw SaveFailure{errno};
        struct statvfs fsInfo {};
        if (::fstatvfs(fd, &fsInfo) != 0) throw SaveFailure{errno};
        const uint64_t held = static_cast<uint64_t>(old.st_blocks) * 512;
        const uint64_t free = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
        if (bytes > held && bytes - held > free) throw SaveFailure{ENOSPC};
    }
    write(fd);
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) throw SaveFailure{errno};
    if (::fsync(fd) != 0) throw SaveFailure{errno};
}

// Into a temporary file beside the target, then renamed over it; `bytes` is what `write` writes.
template <typename Write>
void replaceFile(const std::string& path, uint64_t bytes, Write write) {
    try {
        const std::string target = resolveLinks(path);
        struct stat old {};
        const bool existed = ::stat(target.c_str(), &old) == 0;
        // Renaming over a device or a FIFO would replace the node itself.
        if (existed && S_ISDIR(old.st_mode)) throw SaveFailure{EISDIR};
        if (existed && !S_ISREG(old.st_mode)) throw SaveFailure{0, "Not a regular file"};
        // A write-protected file is not replaced, not even by root.
        if (existed && (old.st_mode & 0222) == 0) throw SaveFailure{EACCES};
        if (existed && ::access(target.c_str(), W_OK) != 0) throw SaveFailure{errno};

        const std::string folder = folderOf(target);
        removeStaleTemps(folder);
        if (existed && old.st_nlink > 1) {
            writeInPlace(target, old, bytes, write);
            return;
        }
        TempFile temp(target);
        if (existed) {
            // The owner and group stay where the system lets us keep them (root may give the
            // file back to its owner; anyone may keep a group they belong to).
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
                ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
                [[maybe_unused]] const int groupKept =
                    ::fchown(temp.fd(), static_cast<uid_t>(-1), old.st_gid);
            }
            if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) throw SaveFailure{errno};
        }
        write(temp.fd());
        if (::fsync(temp.fd()) != 0) throw SaveFailure{errno};
        temp.close();
        if (::rename(temp.path().c_str(), target.c_str()) != 0) throw SaveFailure{errno};
        temp.renamedInto();
        syncFolder(folder);
    } catch (const SaveFailure& failure) {
        throw FileCreateError(path, failure.reason ? failure.reason : std::strerror(failure.error));
    }
}

}  // namespace

void saveLines(const TextLines& lines, const std::string& path) {
    replaceFile(path, byteCount(lines), [&lines](int fd) { writeLines(fd, lines); });
}

void saveText(std::string_view text, const std::string& path) {
    replaceFile(path, text.size(), [text](int fd) { writeAll(fd, text); });
}

}  // namespace vadrel::files
