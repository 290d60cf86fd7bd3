// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A port for tests above the serial layer: its waits return events that the test hands in, one
// by one; its settings, modem lines and failures are the test's to set, and it records every
// line command. With `loopRtsToCts` the device loops RTS back to CTS.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "serial/comm.h"
#include "support/hang_guard.h"

namespace vadrel::testing {

class FakePort : public serial::CommDevice {
  public:
    // What the port was told to do with its output lines, in order.
    enum class Command { setRts, clearRts, setDtr, clearDtr, breakOn, breakOff };
    friend std::ostream& operator<<(std::ostream& out, Command command) {
        static const char* const kNames[] = {"setRts",   "clearRts", "setDtr",
                                             "clearDtr", "breakOn",  "breakOff"};
        return out << kNames[static_cast<int>(command)];
    }

    // Queues one completed wait.
    void push(uint32_t mask, int64_t stamp) {
        std::lock_guard lock(mutex_);
        events_.push_back({mask, stamp});
        changed_.notify_all();
    }
    // Makes every wait fail once the queued events are taken, as a device that has gone away.
    void fail() {
        std::lock_guard lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    int waitsStarted() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    void close() override { fail(); }
    bool setupComm(uint32_t, uint32_t) override { return true; }
    bool setCommTimeouts(const serial::CommTimeouts&) override { return true; }
    bool getCommState(serial::Dcb& dcb) override {
        std::lock_guard lock(mutex_);
        if (failStateRead) return false;
        dcb = settings;
        return true;
    }
    bool getCommMask(uint32_t& mask) override {
        std::lock_guard lock(mutex_);
        mask = mask_;
        return true;
    }
    bool setCommMask(uint32_t mask) override {
        std::lock_guard lock(mutex_);
        if (failSetMask) return false;
        mask_ = mask;
        events_.clear();                                    // events not yet taken are dropped,
        if (!ignoreMaskRelease) events_.push_back({0, 0});  // and the pending wait is released
        changed_.notify_all();
        return true;
    }
    bool waitCommEvent(serial::CommEvent& event) override {
        std::unique_lock lock(mutex_);
        ++waits_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return failed_ || !events_.empty(); });
        if (events_.empty()) return false;  // failed, and what came before is delivered
        event = events_.front();
        events_.pop_front();
        return true;
    }
    std::size_t queuedEvents() override {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    bool getCommModemStatus(uint32_t& status) override {
        std::lock_guard lock(mutex_);
        if (failModemRead) return false;
        status = modemStatus;
        if (loopRtsToCts && rts_) status |= serial::MS_CTS_ON;
        return true;
    }
    bool escapeCommFunction(serial::LineCommand command) override {
        std::lock_guard lock(mutex_);
        switch (command) {
            case serial::LineCommand::SETRTS:
                commands_.push_back(Command::setRts);
                rts_ = true;
                break;
            case serial::LineCommand::CLRRTS:
                commands_.push_back(Command::clearRts);
                rts_ = false;
                break;
            case serial::LineCommand::SETDTR:
                commands_.push_back(Command::setDtr);
                break;
            case serial::LineCommand::CLRDTR:
                commands_.push_back(Command::clearDtr);
                break;
        }
        return true;
    }
    bool setCommBreak() override {
        std::lock_guard lock(mutex_);
        commands_.push_back(Command::breakOn);
        return true;
    }
    bool clearCommBreak() override {
        std::lock_guard lock(mutex_);
        commands_.push_back(Command::breakOff);
        return true;
    }
    serial::CtsMethod ctsMethod() const override {
        std::lock_guard lock(mutex_);
        return method;
    }
    std::vector<Command> takeCommands() {
        std::lock_guard lock(mutex_);
        return std::exchange(commands_, {});
    }

    // Set these before the port is shared with another thread.
    serial::Dcb settings;
    uint32_t modemStatus = serial::MS_DSR_ON;
    serial::CtsMethod method;  // what ctsMethod() answers
    bool loopRtsToCts = false;
    bool failStateRead = false;
    bool failModemRead = false;
    bool failSetMask = false;
    bool ignoreMaskRelease = false;  // a backend whose wait only a close ends

    // Waits until the consumer has started its n-th wait; false after `bound`.
    [[nodiscard]] bool awaitWaits(int n, std::chrono::milliseconds bound = kWaitBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return waits_ >= n; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<serial::CommEvent> events_;
    uint32_t mask_ = 0;
    bool failed_ = false;
    int waits_ = 0;
    bool rts_ = false;
    std::vector<Command> commands_;
};

}  // namespace vadrel::testing
