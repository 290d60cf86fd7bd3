// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/outbox.h"

namespace vadrel::publishing {

Outbox::Outbox(OutboxOptions options)
    : options_(std::move(options)),
      intervals_(options_.station, options_.statistics),
      settings_(std::make_shared<statistics::StatisticsSettings>(options_.statistics)) {}

Outbox::~Outbox() {
    std::vector<std::shared_ptr<Publisher>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(publishers_);
    }
    old.clear();
    if (retiring_.joinable()) retiring_.join();
}

void Outbox::setStation(const std::string& station, std::chrono::hours backlogLimit) {
    std::lock_guard lock(mutex_);
    options_.station = station;
    options_.backlogLimit = backlogLimit;
    intervals_.setStation(station);
}

PublisherOptions Outbox::publisherOptions() const {
    std::lock_guard lock(mutex_);
    PublisherOptions options;
    options.stateFolder = options_.stateFolder;
    options.recordingsFolder = options_.recordingsFolder;
    options.backlogLimit = options_.backlogLimit;
    options.station = options_.station;
    options.log = options_.log;
    options.statisticsSettings = [this, settings = settings_] {
        std::lock_guard lock(mutex_);
        return *settings;
    };
    return options;
}

void Outbox::rowDurable(const recording::DurableRow& row) {
    std::lock_guard lock(mutex_);
    IntervalMessage message = intervals_.next(runNameOf(row.path), row.number, row.row);
    for (std::size_t i = 0; i < publishers_.size(); ++i) {
        if (i + 1 == publishers_.size()) publishers_[i]->durable(std::move(message));
        else publishers_[i]->durable(message);
    }
}

void Outbox::setStatisticsSettings(const statistics::StatisticsSettings& settings) {
    std::lock_guard lock(mutex_);
    intervals_.setSettings(settings);
    *settings_ = settings;
}

void Outbox::setSinks(std::vector<std::unique_ptr<Sink>> sinks) {
    std::vector<std::shared_ptr<Publisher>> fresh;
    for (auto& sink : sinks)
        if (sink) fresh.push_back(std::make_shared<Publisher>(std::move(sink), publisherOptions()));
    std::vector<std::shared_ptr<Publisher>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(publishers_);
        publishers_ = std::move(fresh);
    }
    if (retiring_.joinable()) retiring_.join();
    retiring_ = std::thread([old = std::move(old)]() mutable { old.clear(); });
}

void Outbox::addSink(std::unique_ptr<Sink> sink) {
    auto publisher = std::make_shared<Publisher>(std::move(sink), publisherOptions());
    std::lock_guard lock(mutex_);
    publishers_.push_back(std::move(publisher));
}

std::vector<SinkReport> Outbox::reports() const {
    std::lock_guard lock(mutex_);
    std::vector<SinkReport> out;
    for (const auto& publisher : publishers_) out.push_back({publisher->sinkLabel(), publisher->status()});
    return out;
}

bool Outbox::waitDelivered(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::shared_ptr<Publisher>> publishers;
    {
        std::lock_guard lock(mutex_);
        publishers = publishers_;
    }
    for (const auto& publisher : publishers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!publisher->waitDelivered(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
}

}  // namespace vadrel::publishing
