// SPDX-License-Identifier: GPL-3.0-or-later
// Every HTTP sink on at once behind its own publisher: rows written to a recording at a fixed
// interval, each handed over once on the disk, as a run does; InfluxDB line protocol to a local
// VictoriaMetrics, the three maps to local fakes with their real one-minute gap. Prints
//   sinks_chain interval_ms=I seconds=S rows=N influx_points=P influx_lag_p99_ms=Q
//   influx_max_lag_ms=M missing=X sinks_chain_maps radmon_requests=R gmcmap_requests=G
//   safecast_requests=C
// lag: from a row being on the disk to the store's acknowledgement of its point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "publishing/influx_sink.h"
#include "publishing/map_services.h"
#include "publishing/publisher.h"
#include "publishing/run_intervals.h"
#include "publishing/stores.h"
#include "recording/recording_format.h"

using namespace vadrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Passes deliveries on and notes, for each acknowledged row, how long after it was handed over.
class TimedSink : public publishing::Sink {
  public:
    TimedSink(std::unique_ptr<publishing::Sink> inner, std::mutex& mutex,
              std::vector<Clock::time_point>& handed, std::vector<double>& lags)
        : inner_(std::move(inner)), mutex_(mutex), handed_(handed), lags_(lags) {}
    std::string name() const override { return inner_->name(); }
    std::size_t maxBatch() const override { return inner_->maxBatch(); }
    publishing::Delivery deliver(std::span<const publishing::IntervalMessage> batch) override {
        publishing::Delivery delivery = inner_->deliver(batch);
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < delivery.acknowledged && i < batch.size(); ++i)
            lags_.push_back(
                std::chrono::duration<double, std::milli>(now - handed_[batch[i].row - 1]).count());
        return delivery;
    }

  private:
    std::unique_ptr<publishing::Sink> inner_;
    std::mutex& mutex_;
    std::vector<Clock::time_point>& handed_;
    std::vector<double>& lags_;
};

}  // namespace

int main(int argc, char** argv) {
    const int intervalMs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 75;
    const int rows = seconds * 1000 / intervalMs;
    if (!publishing::testing::programExists("victoria-metrics")) {
        std::fprintf(stderr, "sinks_chain: victoria-metrics is not installed (scripts/setup)\n");
        return 1;
    }
    publishing::testing::VictoriaMetrics store;
    publishing::testing::FakeService radmon, gmcmap, safecast;
    safecast.answer(201, "{}");
    testing::TempDir dir;
    std::filesystem::create_directories(dir.file("rec"));

    std::mutex mutex;
    std::vector<Clock::time_point> handed(static_cast<std::size_t>(rows));
    std::vector<double> lags;
    publishing::InfluxSettings influx;
    influx.writeUrl = store.writeUrl() + "?db=radiation";
    auto options = [&](const char* name) {
        publishing::PublisherOptions o;
        o.stateFolder = dir.file(std::string("state-") + name);
        o.recordingsFolder = dir.file("rec");
        o.station = "st1";
        return o;
    };
    std::vector<std::unique_ptr<publishing::Publisher>> publishers;
    publishers.push_back(std::make_unique<publishing::Publisher>(
        std::make_unique<TimedSink>(std::make_unique<publishing::InfluxSink>(influx), mutex, handed,
                                    lags),
        options("influx")));
    publishers.push_back(std::make_unique<publishing::Publisher>(
        std::make_unique<publishing::RadmonSink>(
            publishing::RadmonSettings{.baseUrl = radmon.base(), .user = "u", .password = "p"}),
        options("radmon")));
    publishers.push_back(std::make_unique<publishing::Publisher>(
        std::make_unique<publishing::GmcmapSink>(publishing::GmcmapSettings{
            .baseUrl = gmcmap.base(), .accountId = "1", .deviceId = "2"}),
        options("gmcmap")));
    publishers.push_back(std::make_unique<publishing::Publisher>(
        std::make_unique<publishing::SafecastSink>(
            publishing::SafecastSettings{.baseUrl = safecast.base(),
                                         .apiKey = "k",
                                         .latitude = 1,
                                         .longitude = 2,
                                         .deviceId = "3"}),
        options("safecast")));

    const std::string run = "2026-12-25_19-00-00";
    const int64_t startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    std::vector<recording::Row> all;
    for (int i = 0; i < rows; ++i) {
        const int64_t end = startMs + int64_t(i + 1) * intervalMs;
        all.push_back({end - intervalMs, end, intervalMs, 1, i + 1});
    }
    const auto messages = publishing::intervalsOfRecording("st1", {}, run, all);
    std::ofstream out(dir.file("rec/" + run + ".csv"));
    out << recording::headerText({"Vadrel Terminal 1.0", "SIM600R", intervalMs, startMs});
    const auto begin = Clock::now();
    for (int i = 0; i < rows; ++i) {
        std::this_thread::sleep_until(begin +
                                      std::chrono::milliseconds(int64_t(i + 1) * intervalMs));
        out << recording::rowText(all[static_cast<std::size_t>(i)]) << std::flush;
        {
            std::lock_guard lock(mutex);
            handed[static_cast<std::size_t>(i)] = Clock::now();
        }
        for (auto& publisher : publishers)
            publisher->durable(messages[static_cast<std::size_t>(i)]);
    }
    publishers[0]->waitDelivered(30s);
    publishing::testing::Samples points;
    publishing::testing::eventually(
        [&] {
            points = store.exported("pulses");
            return points.size() >= std::size_t(rows);
        },
        30s);
    int missing = 0;
    for (const auto& m : messages)
        if (points.find(m.endUnixMs) == points.end()) ++missing;
    std::vector<double> sorted;
    {
        std::lock_guard lock(mutex);
        sorted = lags;
    }
    std::sort(sorted.begin(), sorted.end());
    const double p99 =
        sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    std::printf(
        "sinks_chain interval_ms=%d seconds=%d rows=%d influx_points=%zu influx_lag_p99_ms=%.1f "
        "influx_max_lag_ms=%.1f missing=%d\n",
        intervalMs, seconds, rows, points.size(), p99, sorted.empty() ? 0 : sorted.back(), missing);
    std::printf("sinks_chain_maps radmon_requests=%zu gmcmap_requests=%zu safecast_requests=%zu\n",
                radmon.requests().size(), gmcmap.requests().size(), safecast.requests().size());
    publishers.clear();
    return missing == 0 ? 0 : 1;
}
