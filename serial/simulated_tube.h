// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated counter tube: an in-process port whose CTS line follows a pulse schedule. It is
// the demo mode for people without a counter and the test double for everything above the
// serial layer.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serial/comm.h"
#include "serial/edge_queue.h"
#include "serial/lag_histogram.h"
#include "serial/pulse_schedule.h"

namespace vadrel::serial {

struct SimOptions {
    double ratePerMinute = 25.0;
    bool regular = false;  // evenly spaced pulses instead of Poisson arrivals
    // No producer thread and no schedule: the test queues changes with injectPulse() and
    // injectCtsChange().
    bool manual = false;
    // Seed of the Poisson arrivals; unset: a fresh random seed.
    std::optional<uint64_t> seed;
};

// The port text of a simulated tube, any case: "SIM" (25 per minute at random), "SIM<rate>"
// (pulses per minute, a decimal number such as 600 or 0.5), either with a trailing "R" for
// regular spacing. Nothing else parses.
std::optional<SimOptions> parseSimSpec(std::string_view spec);
// Rates above this many pulses per minute are refused: far beyond a real tube, which saturates
// near 10,000 a second, and within what the window can take and the schedule represent.
constexpr double kMaxSimRatePerMinute = 6e6;
// Why parseSimSpec refused `spec`, for the user.
std::string simSpecError(std::string_view spec);
// True for a well-formed rate that the chain cannot represent.
bool simRateAboveLimit(std::string_view spec);

class SimulatedTube final : public CommDevice {
  public:
    explicit SimulatedTube(const SimOptions& options);
    ~SimulatedTube() override;
    SimulatedTube(const SimulatedTube&) = delete;
    SimulatedTube& operator=(const SimulatedTube&) = delete;

    void close() override;
    bool setupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool setCommTimeouts(const CommTimeouts& timeouts) override;
    bool getCommState(Dcb& dcb) override;
    bool getCommMask(uint32_t& mask) override;
    bool setCommMask(uint32_t mask) override;
    bool waitCommEvent(CommEvent& event) override;
    std::size_t queuedEvents() override;
    bool getCommModemStatus(uint32_t& status) override;
    bool escapeCommFunction(LineCommand command) override;
    bool setCommBreak() override;
    bool clearCommBreak() override;

    const SimOptions& options() const { return options_; }
    // Pulses (rising CTS edges) produced since the port opened, watched or not.
    uint64_t pulsesProduced() const;
    // CTS changes that went into the event queue (only while the mask watches CTS).
    uint64_t edgesQueued() const;
    // How late the tube stamped its edges (stamp minus due time), over the edges it queued.
    LagStats lagStats() const;
    // Batches waiting in the event queue (each carries a count of changes).
    std::size_t queuedBatches() const { return queue_.batchCount(); }
    void resetLagStats();
    bool rtsOn() const;
    bool dtrOn() const;
    bool breakOn() const;

    // Manual mode only (ignored otherwise): two changes of CTS (a whole pulse when CTS is low),
    // or one change, stamped now or with the given stamp. A rising change counts as produced.
    void injectPulse();
    void injectCtsChange();
    void injectCtsChangeAt(int64_t stamp);

  private:
    void producerMain();
    // Takes every scheduled edge due by `now`, in order, each stamped `now`.
    void advanceLocked(int64_t now);
    // Queues one change (if the mask watches CTS) and keeps the lag figures.
    void queueLocked(int64_t stamp, int64_t due);
    // The level in manual mode.
    void setCtsLocked(bool high, int64_t stamp);
    bool ctsLocked(int64_t now);

    const SimOptions options_;
    EdgeQueue queue_;

    mutable std::mutex mutex_;
    std::condition_variable scheduleChanged_;
    PulseSchedule schedule_;
    bool open_ = true;
    bool rts_ = false;
    bool dtr_ = false;
    bool break_ = false;
    bool cts_ = false;  // the level in manual mode
    uint64_t produced_ = 0;
    uint64_t queued_ = 0;
    LagHistogram lag_;
    std::thread producer_;
};

}  // namespace vadrel::serial
