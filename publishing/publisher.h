// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One sink's delivery loop on a thread of its own: new intervals arrive once their recording row
// is durable; the sink gets them in order; each acknowledged (run, row) is kept durably in the
// state folder; after an outage or a restart the rest is read back from the recordings on disk.
// Nothing here ever blocks the caller (the window thread, the headless loop, the recording).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "publishing/interval_message.h"
#include "publishing/sink.h"
#include "statistics/statistics_model.h"

namespace vadrel::publishing {

// $XDG_STATE_HOME/vadrel-terminal, or ~/.local/state/vadrel-terminal.
std::string defaultStateFolder();

struct PublisherOptions {
    std::string stateFolder = defaultStateFolder();  // the sink's acknowledged position
    std::string recordingsFolder;                    // where the backlog is read back from
    std::chrono::hours backlogLimit{24 * 7};         // older intervals are not sent late
    // The backlog's messages are built as the live ones (RunIntervals): this station, these
    // statistics settings (read when the backlog is read).
    std::string station = "station";
    std::function<statistics::StatisticsSettings()> statisticsSettings;
    // The time of day in milliseconds since 1970 (the backlog limit, the status's times).
    std::function<int64_t()> utcMs;
    // The longest wait between two attempts while the sink fails.
    std::chrono::milliseconds maxRetryDelay{5000};
    // State changes (connected, lost with the reason, caught up), German, never a secret; called
    // on the publisher's thread.
    std::function<void(const std::string& line)> log;
};

struct SinkStatus {
    enum class State { starting, connected, disconnected, refused } state = State::starting;
    int64_t sinceUnixMs = 0;  // when the state began
    std::size_t waiting = 0;  // intervals not yet acknowledged
    std::string problem;      // the last problem, empty when none
};

// "MQTT: verbunden", "MQTT: getrennt seit 14:02, 12 Intervalle warten" (local time).
std::string statusLine(const std::string& label, const SinkStatus& status);

class Publisher {
  public:
    Publisher(std::unique_ptr<Sink> sink, PublisherOptions options);
    // Delivers what it can within a short bound, then joins its thread.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // A recording row is durable: queue its interval. Returns at once.
    void durable(IntervalMessage message);
    // Until nothing waits (true) or `timeout` passed (false): for a clean stop and for tests.
    bool waitDelivered(std::chrono::milliseconds timeout);
    SinkStatus status() const;
    std::string sinkName() const;
    std::string sinkLabel() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vadrel::publishing
