// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/simulated_tube.h"

#include <sys/prctl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/realtime_priority.h"
#include "serial/dcb_flags.h"

namespace vadrel::serial {
namespace {

constexpr double kDefaultRatePerMinute = 25.0;
// Edges taken per look at the clock: the lock is held for a bounded time however far the
// schedule has fallen behind; the rest are taken at the next look, at once.
constexpr int kMaxEdgesPerAdvance = 4096;

bool isDecimal(std::string_view text) {
    bool digit = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

uint64_t freshSeed() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

std::optional<SimOptions> parseSimSpec(std::string_view spec) {
    if (spec.size() < 3 || !equalsIgnoringAsciiCase(spec.substr(0, 3), "SIM")) return std::nullopt;
    std::string_view rest = spec.substr(3);
    SimOptions options;
    if (!rest.empty() && (rest.back() == 'R' || rest.back() == 'r')) {
        options.regular = true;
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        options.ratePerMinute = kDefaultRatePerMinute;
        return options;
    }
    if (!isDecimal(rest)) return std::nullopt;
    double rate = 0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), rate, std::chars_format::fixed);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    if (!(rate <= kMaxSimRatePerMinute)) return std::nullopt;
    options.ratePerMinute = rate;
    return options;
}

bool simRateAboveLimit(std::string_view spec) {
    std::string_view rest = spec.size() >= 3 ? spec.substr(3) : std::string_view{};
    if (!rest.empty() && (rest.back() == 'R' || rest.back() == 'r')) rest.remove_suffix(1);
    double rate = 0;
    return isDecimal(rest) &&
           std::from_chars(rest.data(), rest.data() + rest.size(), rate, std::chars_format::fixed)
                   .ec == std::errc() &&
           rate > kMaxSimRatePerMinute;
}

std::string simSpecError(std::string_view spec) {
    if (simRateAboveLimit(spec))
        return "a simulated tube takes at most 6000000 pulses per minute (100000 a second; a "
               "real tube saturates near 10000 a second)";
    return "not a simulated counter (SIM, SIM<pulses per minute>, either with a trailing R)";
}

SimulatedTube::SimulatedTube(const SimOptions& options)
    : options_(options),
      schedule_(options.ratePerMinute, options.regular, options.seed.value_or(freshSeed())) {
    // DTR and RTS are raised at the open, as Linux raises them on a real port.
    dtr_ = true;
    rts_ = true;
    if (!options_.manual) schedule_.start(queryPerformanceCounter());
    if (!options_.manual && options_.ratePerMinute > 0)
        producer_ = std::thread([this] { producerMain(); });
}

SimulatedTube::~SimulatedTube() {
    close();
}

void SimulatedTube::producerMain() {
    // Wake close to each due time rather than up to the default 50 µs late. This thread stands
    // for the port's interrupt, which no user process delays: where the watcher may run at a
    // real-time priority, so may it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    raiseToRealtimePriority();
    std::unique_lock lock(mutex_);
    while (open_) {
        advanceLocked(queryPerformanceCounter());
        const auto edge = schedule_.next();
        // A condition variable rather than a plain sleep, so a change of RTS or a close wakes
        // the thread at once. Both run on CLOCK_MONOTONIC, the clock of the stamps.
        if (!edge) {
            scheduleChanged_.wait(lock);
        } else {
            scheduleChanged_.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(edge->due)));
        }
    }
}

void SimulatedTube::advanceLocked(int64_t now) {
    if (options_.manual) return;
    // Every edge taken here carries the same stamp: one queue batch with their count, as the
    // kernel's counter gives a count. The mask changes only under this lock.
    const bool watched = queue_.watching();
    uint64_t count = 0;
    for (auto edge = schedule_.next(); edge && edge->due <= now && count < kMaxEdgesPerAdvance;
         edge = schedule_.next()) {
        schedule_.pop();
        if (edge->rising) ++produced_;
        if (watched) lag_.record(now - edge->due);
        ++count;
    }
    if (count > 0 && watched && queue_.push(now, count)) queued_ += count;
}

void SimulatedTube::queueLocked(int64_t stamp, int64_t due) {
    if (!queue_.push(stamp)) return;
    ++queued_;
    lag_.record(stamp - due);
}

void SimulatedTube::setCtsLocked(bool high, int64_t stamp) {
    if (cts_ == high) return;
    cts_ = high;
    if (high) ++produced_;
    queueLocked(stamp, stamp);
}

bool SimulatedTube::ctsLocked(int64_t now) {
    if (options_.manual) return cts_;
    advanceLocked(now);
    return schedule_.ctsHigh();
}

void SimulatedTube::close() {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        advanceLocked(queryPerformanceCounter());
        open_ = false;
    }
    scheduleChanged_.notify_all();
    if (producer_.joinable()) producer_.join();
    queue_.close();
}

bool SimulatedTube::setupComm(uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    return open_;
}

bool SimulatedTube::setCommTimeouts(const CommTimeouts&) {
    std::lock_guard lock(mutex_);
    return open_;
}

bool SimulatedTube::getCommState(Dcb& dcb) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    dcb = Dcb{};
    dcb.baudRate = 9600;
    dcb.flags = dcb::plainPortFlags;
    dcb.byteSize = 8;
    dcb.parity = 0;
    dcb.stopBits = 0;
    dcb.xonChar = 0x11;
    dcb.xoffChar = 0x13;
    return true;
}

bool SimulatedTube::getCommMask(uint32_t& mask) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    mask = queue_.mask();
    return true;
}

bool SimulatedTube::setCommMask(uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // Edges due before the change belong to the old mask.
    advanceLocked(queryPerformanceCounter());
    queue_.setMask(mask);
    return true;
}

bool SimulatedTube::waitCommEvent(CommEvent& event) {
    return queue_.wait(event);
}

std::size_t SimulatedTube::queuedEvents() {
    std::lock_guard lock(mutex_);
    if (open_) advanceLocked(queryPerformanceCounter());  // what is due is queued
    return queue_.batchCount();
}

bool SimulatedTube::getCommModemStatus(uint32_t& status) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    status = MS_DSR_ON;
    if (ctsLocked(queryPerformanceCounter())) status |= MS_CTS_ON;
    return true;
}

bool SimulatedTube::escapeCommFunction(LineCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        const int64_t now = queryPerformanceCounter();
        switch (command) {
            case LineCommand::SETDTR:
                dtr_ = true;
                return true;
            case LineCommand::CLRDTR:
                dtr_ = false;
                return true;
            case LineCommand::SETRTS:
            case LineCommand::CLRRTS:
                break;
            default:
                return false;
        }
        const bool on = command == LineCommand::SETRTS;
        advanceLocked(now);
        if (on != rts_) {
            rts_ = on;
            if (on) {
                schedule_.start(now);
            } else {
                schedule_.stop();
            }
        }
    }
    scheduleChanged_.notify_all();
    return true;
}

bool SimulatedTube::setCommBreak() {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    break_ = true;
    return true;
}

bool SimulatedTube::clearCommBreak() {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    break_ = false;
    return true;
}

uint64_t SimulatedTube::pulsesProduced() const {
    std::lock_guard lock(mutex_);
    return produced_;
}

uint64_t SimulatedTube::edgesQueued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

LagStats SimulatedTube::lagStats() const {
    std::lock_guard lock(mutex_);
    return lag_.stats();
}

void SimulatedTube::resetLagStats() {
    std::lock_guard lock(mutex_);
    lag_.reset();
}

bool SimulatedTube::rtsOn() const {
    std::lock_guard lock(mutex_);
    return rts_;
}

bool SimulatedTube::dtrOn() const {
    std::lock_guard lock(mutex_);
    return dtr_;
}

bool SimulatedTube::breakOn() const {
    std::lock_guard lock(mutex_);
    return break_;
}

void SimulatedTube::injectPulse() {
    std::lock_guard lock(mutex_);
    if (!open_ || !options_.manual) return;
    const int64_t now = queryPerformanceCounter();
    setCtsLocked(!cts_, now);
    setCtsLocked(!cts_, now);
}

void SimulatedTube::injectCtsChange() {
    injectCtsChangeAt(queryPerformanceCounter());
}

void SimulatedTube::injectCtsChangeAt(int64_t stamp) {
    std::lock_guard lock(mutex_);
    if (!open_ || !options_.manual) return;
    setCtsLocked(!cts_, stamp);
}

}  // namespace vadrel::serial
