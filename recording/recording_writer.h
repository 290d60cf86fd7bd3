// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread that puts a recording on the disk. The caller hands over text and goes on at once;
// the thread appends it and flushes it to the disk (fdatasync) before it takes the next. A
// failure is said once, the text is kept and written again until writing works; a file that was
// removed while open (its folder deleted, say) is created again with its header.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/recording_format.h"

namespace vadrel::recording {

// The system calls the writer makes, so a test can make them fail.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fdatasync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*close)(int fd);
    // The open file's number of names (0 once it has been removed) and size; 0 or an errno.
    int (*status)(int fd, long& links, off_t& size);
    // Creates the folder and its parents; 0 or an errno value.
    int (*makeFolders)(const std::string& path);
};
const FileOps& posixFileOps();

// A row that has reached the disk: the file it is in and its 1-based number there.
struct DurableRow {
    std::string path;
    int64_t number = 0;
    Row row;
};

struct WriterEvents {
    // Writing failed (once until it works again), and it works again: from the writer thread.
    // A full queue that drops rows is said from the thread that calls append().
    std::function<void(const std::string& text)> failed;
    std::function<void()> recovered;
    // From the writer thread, in order, once the row is on the disk (after fdatasync). It must
    // return at once: the next write waits for it.
    std::function<void(const DurableRow& row)> rowDurable;
};

class RecordingWriter {
  public:
    explicit RecordingWriter(WriterEvents events, const FileOps& ops = posixFileOps());
    // Writes what is still queued (one attempt if writing fails) and joins the thread.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // A new file at `path` (its folder created when missing) that starts with `header`; the
    // previous file is closed once everything queued for it is written. An existing file is
    // never replaced: "-2", "-3", ... go before the extension instead.
    void open(std::string path, std::string header);
    // Text for the current file, whole lines.
    void append(std::string text);
    // One row's text; its rowDurable event follows once it is on the disk.
    void append(std::string text, const Row& row);
    // The last text of the current file, then it is closed.
    void close(std::string text);

    // Until everything queued is on the disk; false when `timeout` passed first.
    bool waitWritten(std::chrono::milliseconds timeout);
    // The path the current or last file got.
    std::string currentPath() const;
    // Whether any text ever reached the disk in a file.
    bool everWritten() const { return everWritten_.load(); }

    // At most this many texts wait; beyond it new rows are dropped (and said once).
    static constexpr std::size_t kMaxQueued = std::size_t{1} << 20;
    static constexpr std::chrono::milliseconds kRetryEvery{1000};

  private:
    struct Command {
        enum class Kind { open, append, close } kind;
        std::string path;
        std::string text;
        std::optional<Row> row = std::nullopt;
    };
    void run();
    void append(Command command);
    // Tells of the rows that the last flush put on the disk.
    void announceDurable();
    // Writes `pending_` to the current file; false on failure (said once).
    bool flush();
    bool createFile();
    bool writePending();
    void fail(const std::string& what, int error);
    void closeFile();

    WriterEvents events_;
    const FileOps& ops_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Command> queue_;
    bool stopping_ = false;
    bool busy_ = false;  // a command is being written
    bool droppedSaid_ = false;
    std::string path_;  // guarded by mutex_
    std::atomic<bool> everWritten_{false};

    // Writer thread only.
    int fd_ = -1;
    bool created_ = false;  // the file at path_ was created by us (a later re-creation appends)
    std::string header_;
    std::string pending_;  // text not yet known to be on the disk
    std::vector<DurableRow> pendingRows_;  // the rows in pending_
    int64_t rowsInFile_ = 0;
    off_t goodLength_ = 0;
    bool failing_ = false;
    bool closeAfter_ = false;  // the current file is closed once pending_ is written
    std::thread thread_;
};

}  // namespace vadrel::recording
