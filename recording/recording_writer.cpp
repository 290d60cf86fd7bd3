// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recording_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace vadrel::recording {
namespace {

int statusOf(int fd, long& links, off_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    links = static_cast<long>(st.st_nlink);
    size = st.st_size;
    return 0;
}

int makeFoldersOf(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error.value() == EEXIST) {
        // A name on the way that is a symbolic link to nothing: the folder is missing.
        for (std::filesystem::path at = path; at.has_relative_path(); at = at.parent_path()) {
            std::error_code ignored;
            if (std::filesystem::is_symlink(at, ignored) && !std::filesystem::exists(at, ignored))
                return ENOENT;
        }
    }
    return error.value();
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "a/b.csv" -> "a/b-2.csv"
std::string numbered(const std::string& path, int number) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

}  // namespace

const FileOps& posixFileOps() {
    static const FileOps ops{
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .write = ::write,
        .fdatasync = ::fdatasync,
        .ftruncate = ::ftruncate,
        .close = ::close,
        .status = statusOf,
        .makeFolders = makeFoldersOf,
    };
    return ops;
}

RecordingWriter::RecordingWriter(WriterEvents events, const FileOps& ops)
    : events_(std::move(events)), ops_(ops), thread_([this] { run(); }) {}

RecordingWriter::~RecordingWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RecordingWriter::open(std::string path, std::string header) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({Command::Kind::open, std::move(path), std::move(header)});
    }
    wake_.notify_all();
}

void RecordingWriter::append(std::string text) {
    append(Command{Command::Kind::append, {}, std::move(text), std::nullopt});
}

void RecordingWriter::append(std::string text, const Row& row) {
    append(Command{Command::Kind::append, {}, std::move(text), row});
}

void RecordingWriter::append(Command command) {
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            dropped = !droppedSaid_;
            droppedSaid_ = true;
        } else {
            queue_.push_back(std::move(command));
        }
    }
    if (dropped && events_.failed)
        events_.failed(
            "Die Aufzeichnung kommt mit dem Schreiben nicht nach; Zeilen gehen verloren.");
    wake_.notify_all();
}

void RecordingWriter::close(std::string text) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({Command::Kind::close, {}, std::move(text)});
    }
    wake_.notify_all();
}

bool RecordingWriter::waitWritten(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

std::string RecordingWriter::currentPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void RecordingWriter::run() {
    std::unique_lock lock(mutex_);
    bool triedAtStop = false;
    for (;;) {
        // Rows that come while a write fails join the text that waits.
        while (!queue_.empty() && queue_.front().kind == Command::Kind::append) {
            pending_ += queue_.front().text;
            if (queue_.front().row) pendingRows_.push_back({{}, ++rowsInFile_, *queue_.front().row});
            queue_.pop_front();
            if (queue_.size() < kMaxQueued / 2) droppedSaid_ = false;
        }
        if (!pending_.empty()) {
            busy_ = true;
            lock.unlock();
            const bool ok = flush();
            if (ok) announceDurable();
            lock.lock();
            busy_ = false;
            if (!ok) {
                if (stopping_) {
                    if (triedAtStop) break;  // the program ends; what failed stays unwritten
                    triedAtStop = true;
                    continue;
                }
                busy_ = true;  // still unwritten
                wake_.wait_for(lock, kRetryEvery, [this] {
                    return stopping_ ||
                           (!queue_.empty() && queue_.front().kind == Command::Kind::append);
                });
            }
            continue;
        }
        if (closeAfter_) {
            closeAfter_ = false;
            closeFile();
            continue;
        }
        if (!queue_.empty()) {
            Command command = std::move(queue_.front());
            queue_.pop_front();
            if (command.kind == Command::Kind::close) {
                pending_ = std::move(command.text);
                closeAfter_ = true;
            } else {
                closeFile();
                path_ = std::move(command.path);
                header_ = std::move(command.text);
                pending_ = header_;
                pendingRows_.clear();
                rowsInFile_ = 0;
                created_ = false;
                goodLength_ = 0;
            }
            busy_ = true;  // until the command's text is written
            continue;
        }
        busy_ = false;
        written_.notify_all();
        if (stopping_) break;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    }
    closeFile();
    busy_ = false;
    written_.notify_all();
}

void RecordingWriter::announceDurable() {
    if (pendingRows_.empty()) return;
    if (events_.rowDurable) {
        const std::string path = currentPath();
        for (DurableRow& row : pendingRows_) {
            row.path = path;
            events_.rowDurable(row);
        }
    }
    pendingRows_.clear();
}

void RecordingWriter::closeFile() {
    if (fd_ >= 0) ops_.close(fd_);
    fd_ = -1;
}

void RecordingWriter::fail(const std::string& what, int error) {
    if (failing_) return;
    failing_ = true;
    if (events_.failed)
        events_.failed("Die Aufzeichnung kann nicht geschrieben werden (" + what + ": " +
                       std::strerror(error) +
                       "). Die Messung läuft weiter; die Aufzeichnung wird fortgesetzt, sobald "
                       "das Schreiben wieder gelingt.");
}

bool RecordingWriter::createFile() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = path_;
    }
    if (path.empty()) {  // text without a file: nothing to keep it in
        pending_.clear();
        pendingRows_.clear();
        return true;
    }
    if (const int error = ops_.makeFolders(folderOf(path))) {
        fail(folderOf(path), error);
        return false;
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (!created_) {
        // A new recording never replaces a file: the next free numbered name instead.
        for (int number = 1; number < 1000; ++number) {
            const std::string candidate = number == 1 ? path : numbered(path, number);
            fd_ = ops_.open(candidate.c_str(), kFlags | O_EXCL, 0666);
            if (fd_ >= 0) {
                std::lock_guard lock(mutex_);
                path_ = candidate;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (fd_ < 0) {
            fail(path, errno);
            return false;
        }
        created_ = true;
        goodLength_ = 0;
        return true;
    }
    // Our file went away (its folder was removed): it starts again with its header.
    fd_ = ops_.open(path.c_str(), kFlags, 0666);
    if (fd_ < 0) {
        fail(path, errno);
        return false;
    }
    long links = 0;
    off_t size = 0;
    if (const int error = ops_.status(fd_, links, size)) {
        fail(path, error);
        closeFile();
        return false;
    }
    goodLength_ = size;
    if (size == 0 && pending_.compare(0, header_.size(), header_) != 0)
        pending_ = header_ + pending_;
    return true;
}

bool RecordingWriter::writePending() {
    std::string_view rest = pending_;
    while (!rest.empty()) {
        const ssize_t done = ops_.write(fd_, rest.data(), rest.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // No half row stays behind to be followed by the whole one later.
            ops_.ftruncate(fd_, goodLength_);
            fail("write", error);
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(done));
    }
    if (ops_.fdatasync(fd_) != 0) {
        const int error = errno;
        ops_.ftruncate(fd_, goodLength_);
        fail("fdatasync", error);
        return false;
    }
    return true;
}

bool RecordingWriter::flush() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0 && !createFile()) return false;
        if (fd_ < 0) return true;  // nothing to write into
        if (!writePending()) return false;
        long links = 1;
        off_t size = 0;
        if (ops_.status(fd_, links, size) == 0 && links == 0) {
            // Written into a file that no longer has a name: write it all again into a new one.
            closeFile();
            continue;
        }
        goodLength_ += static_cast<off_t>(pending_.size());
        pending_.clear();
        everWritten_.store(true);
        if (failing_) {
            failing_ = false;
            if (events_.recovered) events_.recovered();
        }
        return true;
    }
    fail(currentPath(), ENOENT);
    return false;
}

}  // namespace vadrel::recording
