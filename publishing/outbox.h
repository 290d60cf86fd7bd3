// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the durable recording rows meet the sinks: each row becomes one interval message (through
// RunIntervals, so the statistics of every run are whole) and goes to the publisher of every
// sink. Lives as long as the recording that feeds it; sinks come and go while it lives.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "publishing/publisher.h"
#include "publishing/run_intervals.h"
#include "recording/attach.h"
#include "recording/recording_writer.h"

namespace vadrel::publishing {

struct OutboxOptions {
    std::string station = "station";
    std::string recordingsFolder;
    std::string stateFolder = defaultStateFolder();
    std::chrono::hours backlogLimit{24 * 7};
    statistics::StatisticsSettings statistics;
    // State changes of every sink (on the publishers' threads).
    std::function<void(const std::string& line)> log;
};

struct SinkReport {
    std::string label;
    SinkStatus status;
};

// Attached to the recording's DurableRows by its owner (the window, the headless runner).
class Outbox final : public recording::DurableRowObserver {
  public:
    explicit Outbox(OutboxOptions options);
    ~Outbox() override;
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The recording writer's thread: returns at once.
    void rowDurable(const recording::DurableRow& row) override;
    // From the next row on, and for the backlog read from now on.
    void setStatisticsSettings(const statistics::StatisticsSettings& settings);
    // For the next rows and the sinks set from now on.
    void setStation(const std::string& station, std::chrono::hours backlogLimit);
    // Replaces every sink; the old ones deliver what they can within their bound and end on a
    // thread of their own, so the caller (the window) never waits for a network.
    void setSinks(std::vector<std::unique_ptr<Sink>> sinks);
    void addSink(std::unique_ptr<Sink> sink);
    std::vector<SinkReport> reports() const;
    // Until every sink has delivered what waits, or `timeout` passed.
    bool waitDelivered(std::chrono::milliseconds timeout);

  private:
    PublisherOptions publisherOptions() const;

    OutboxOptions options_;
    mutable std::mutex mutex_;
    RunIntervals intervals_;
    std::shared_ptr<statistics::StatisticsSettings> settings_;
    std::vector<std::shared_ptr<Publisher>> publishers_;
    std::thread retiring_;  // ends the sinks that were replaced
};

}  // namespace vadrel::publishing
