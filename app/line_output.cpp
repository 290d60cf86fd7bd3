// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/line_output.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vadrel::app {
namespace {

// Interrupts a write that blocks at the end. The serial layer wakes its observers with
// SIGRTMIN+2; real-time signals are never merged, and SIGRTMIN and SIGRTMIN+1 are glibc's.
int interruptSignal() {
    return SIGRTMIN + 3;
}

void installInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the blocked write returns EINTR
        ::sigaction(interruptSignal(), &action, nullptr);
    });
}

constexpr std::chrono::milliseconds kInterruptAgain{20};

std::string droppedNotice(const std::string& name, uint64_t dropped) {
    const std::string lines = dropped == 1
                                  ? "1 Zeile des Protokolls ist"
                                  : std::to_string(dropped) + " Zeilen des Protokolls sind";
    return "Die " + name + " wurde nicht gelesen: " + lines +
           " dort verworfen (die Aufzeichnung hat jede Zählung).";
}

}  // namespace

LineOutput::LineOutput(int fd, std::string name, int noticeFd, std::size_t maxBytes)
    : fd_(fd), name_(std::move(name)), noticeFd_(noticeFd), maxBytes_(maxBytes) {
    installInterruptHandler();
    thread_ = std::thread([this] { run(); });
}

LineOutput::~LineOutput() {
    finish(kDrainAtEnd);
}

void LineOutput::add(std::string_view line) {
    if (closed_.load()) return;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (buffer_.size() + line.size() + 1 > maxBytes_) {
            ++droppedUnsaid_;
            droppedTotal_.fetch_add(1);
            return;
        }
        buffer_.append(line);
        buffer_ += '\n';
    }
    wake_.notify_one();
}

void LineOutput::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !buffer_.empty() || abandon_.load(); });
        if (abandon_.load() || (buffer_.empty() && stopping_)) break;
        std::string text;
        text.swap(buffer_);
        writing_ = true;
        lock.unlock();
        const bool written = closed_.load() || writeAll(fd_, text);
        lock.lock();
        writing_ = false;
        if (!written && abandon_.load()) break;
        // Said once the reader has caught up, with the number the stall cost: a slow reader
        // that never catches up is not told at every write.
        if (droppedUnsaid_ > 0 && buffer_.empty() && !closed_.load()) {
            const uint64_t dropped = droppedUnsaid_;
            droppedUnsaid_ = 0;
            lock.unlock();
            notice(droppedNotice(name_, dropped));
            lock.lock();
        }
        idle_.notify_all();
    }
    threadDone_.store(true);
    idle_.notify_all();
}

bool LineOutput::writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        if (abandon_.load()) return false;
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done >= 0) {
            text.remove_prefix(static_cast<std::size_t>(done));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // someone made the stream non-blocking
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, static_cast<int>(kInterruptAgain.count()));
            continue;
        }
        if (fd == fd_) {
            const int error = errno;
            if (!closed_.exchange(true))
                notice("Die " + name_ + " ist geschlossen (" + std::strerror(error) +
                       "): keine Protokollzeilen mehr dorthin; Messung und Aufzeichnung laufen "
                       "weiter.");
        }
        return false;
    }
    return true;
}

void LineOutput::notice(const std::string& text) {
    if (noticeFd_ < 0) return;
    writeAll(noticeFd_, text + "\n");
}

void LineOutput::finish(std::chrono::milliseconds drain) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    stopping_ = true;
    wake_.notify_all();
    idle_.wait_for(lock, drain, [this] { return threadDone_.load(); });
    abandon_.store(true);
    wake_.notify_all();
    // A write that blocks on a reader who does not read returns EINTR; the signal is sent again
    // for a thread that was just about to begin its write.
    while (!threadDone_.load()) {
        ::pthread_kill(thread_.native_handle(), interruptSignal());
        idle_.wait_for(lock, kInterruptAgain, [this] { return threadDone_.load(); });
    }
    lock.unlock();
    thread_.join();
    if (droppedUnsaid_ > 0 && noticeFd_ >= 0) {
        // The thread has ended: said here, without blocking on a notice stream that stalls too.
        const std::string text = droppedNotice(name_, droppedUnsaid_) + "\n";
        pollfd ready{noticeFd_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) == 1) [[maybe_unused]]
            const ssize_t written = ::write(noticeFd_, text.data(), text.size());
    }
}

}  // namespace vadrel::app
