// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines onto a file descriptor from a thread of its own, so that a reader who stops reading (a
// terminal paused with Ctrl-S, a stuck ssh session, "| less") never holds up the caller: the
// ticks, the recording and the signals go on. The lines wait in a bounded buffer; when it is
// full, new lines are dropped and their number is said once on the notice stream. A stream
// that is closed (EPIPE: "| head -3") takes no more lines, which is said once as well.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vadrel::app {

class LineOutput {
  public:
    // `name` names the stream in the notices ("Standardausgabe"); noticeFd < 0: no notices.
    LineOutput(int fd, std::string name, int noticeFd, std::size_t maxBytes = kDefaultMaxBytes);
    // finish(kDrainAtEnd) unless finished before.
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // One line; a line end is added. Returns at once from any thread.
    void add(std::string_view line);
    // Gives the reader `drain` to take what waits, then interrupts a write that still blocks
    // and joins the thread. Lines added afterwards are dropped.
    void finish(std::chrono::milliseconds drain);

    // Lines dropped so far because the buffer was full.
    uint64_t dropped() const { return droppedTotal_.load(); }
    bool closed() const { return closed_.load(); }

    static constexpr std::size_t kDefaultMaxBytes = std::size_t{4} << 20;
    static constexpr std::chrono::milliseconds kDrainAtEnd{1500};

  private:
    void run();
    // false when the write was abandoned or the stream is closed.
    bool writeAll(int fd, std::string_view text);
    void notice(const std::string& text);

    const int fd_;
    const std::string name_;
    const int noticeFd_;
    const std::size_t maxBytes_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::string buffer_;
    bool writing_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    uint64_t droppedUnsaid_ = 0;
    std::atomic<uint64_t> droppedTotal_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> abandon_{false};
    std::atomic<bool> threadDone_{false};
    std::thread thread_;
};

}  // namespace vadrel::app
