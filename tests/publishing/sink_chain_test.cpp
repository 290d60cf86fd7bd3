// SPDX-License-Identifier: GPL-3.0-or-later
// The whole way out: a recording on disk, the publisher and its thread, and a real sink, each
// far side taken away in the middle of the run and brought back. What arrives is exactly the
// recording's intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "delivery_loop.h"
#include "publishing/influx_sink.h"
#include "publishing/map_services.h"
#include "publishing/publisher.h"
#include "publishing/run_intervals.h"
#include "recording/recording_format.h"
#include "stores.h"

namespace vadrel::publishing::testing {
namespace {

// A run of 1 s rows of 10 pulses that ends now (or a while ago), written to the recordings folder
// row by row as the writer does, each row handed to the publisher once it is on the disk.
class RecordedRun {
  public:
    RecordedRun(const vadrel::testing::TempDir& dir, int rows, int endedSecondsAgo = 0)
        : path_(dir.file("rec/" + name_ + ".csv")) {
        std::filesystem::create_directories(dir.file("rec"));
        const int64_t firstEnd = (nowMs() / 1000 - rows - endedSecondsAgo) * 1000;
        std::ofstream(path_) << recording::headerText(
            {"Vadrel Terminal 1.0", "SIM600R", 1000, firstEnd - 1000});
        for (int i = 0; i < rows; ++i) {
            const int64_t end = firstEnd + i * 1000;
            rows_.push_back({end - 1000, end, 1000, 10, 10 * (i + 1)});
        }
        messages_ = intervalsOfRecording("st1", {}, name_, rows_);
    }
    void record(Publisher& publisher, std::size_t from, std::size_t to) {
        std::ofstream out(path_, std::ios::app);
        for (std::size_t i = from; i < to; ++i) {
            out << recording::rowText(rows_[i]) << std::flush;
            publisher.durable(messages_[i]);
        }
    }
    const std::vector<IntervalMessage>& messages() const { return messages_; }

  private:
    std::string name_ = "2026-12-25_18-00-00";
    std::string path_;
    std::vector<recording::Row> rows_;
    std::vector<IntervalMessage> messages_;
};

PublisherOptions optionsIn(const vadrel::testing::TempDir& dir) {
    PublisherOptions options;
    options.stateFolder = dir.file("state");
    options.recordingsFolder = dir.file("rec");
    options.station = "st1";
    options.maxRetryDelay = 200ms;
    return options;
}

TEST(SinkChain, VictoriaMetricsGetsEveryRowOfTheRecordingAlsoAfterAnOutage) {
    if (!programExists("victoria-metrics"))
        GTEST_SKIP() << "victoria-metrics is not installed (scripts/setup)";
    VictoriaMetrics store;
    ASSERT_TRUE(store.started());
    vadrel::testing::TempDir dir;
    RecordedRun run(dir, 900);
    InfluxSettings settings;
    settings.writeUrl = store.writeUrl() + "?db=radiation";
    settings.firstRetry = 50ms;
    settings.longestRetry = 200ms;
    settings.timeout = 5s;
    {
        Publisher publisher(std::make_unique<InfluxSink>(settings), optionsIn(dir));
        run.record(publisher, 0, 300);
        ASSERT_TRUE(publisher.waitDelivered(30s));
        store.stop();
        run.record(publisher, 300, 600);
        ASSERT_TRUE(eventually(
            [&] { return publisher.status().state == SinkStatus::State::disconnected; }));
        EXPECT_NE(publisher.status().problem.find("nicht erreichbar"), std::string::npos);
        store.start();
        ASSERT_TRUE(store.started());
        run.record(publisher, 600, 900);
        ASSERT_TRUE(publisher.waitDelivered(30s));
    }
    Samples pulses, total, usv;
    ASSERT_TRUE(
        eventually([&] { return store.exported("pulses").size() >= run.messages().size(); }));
    pulses = store.exported("pulses");
    total = store.exported("total");
    usv = store.exported("usv_h");
    ASSERT_EQ(pulses.size(), run.messages().size());
    for (const auto& m : run.messages()) {
        SCOPED_TRACE("row " + std::to_string(m.row));
        ASSERT_EQ(pulses[m.endUnixMs], std::vector<double>{double(m.pulses)});
        ASSERT_EQ(total[m.endUnixMs], std::vector<double>{double(m.total)});
        ASSERT_EQ(usv[m.endUnixMs].size(), 1u);
        EXPECT_NEAR(usv[m.endUnixMs][0], m.usvH, 1e-9 * m.usvH);
    }
}

TEST(SinkChain, AMapGetsEveryPulseOfTheRecordingInOrderAlsoAfterAnOutage) {
    FakeService service;
    service.answer(201, "{}");
    vadrel::testing::TempDir dir;
    // Its last minute is over, so no reading waits for rows that will not come.
    RecordedRun run(dir, 600, 90);
    std::mutex logMutex;
    std::vector<std::string> log;
    MapTiming timing;
    timing.minimumGap = 20ms;
    timing.firstRetry = 50ms;
    timing.longestRetry = 200ms;
    SafecastSettings settings;
    settings.baseUrl = service.base();
    settings.apiKey = "s3cret-k3y";
    settings.latitude = 1;
    settings.longitude = 2;
    {
        PublisherOptions options = optionsIn(dir);
        options.log = [&](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
        Publisher publisher(std::make_unique<SafecastSink>(settings, timing), options);
        run.record(publisher, 0, 200);
        ASSERT_TRUE(eventually([&] { return service.requests().size() >= 1; }));
        service.answer(503, "busy");
        run.record(publisher, 200, 400);
        ASSERT_TRUE(eventually(
            [&] { return publisher.status().state == SinkStatus::State::disconnected; }));
        service.answer(201, "{}");
        run.record(publisher, 400, 600);
        ASSERT_TRUE(publisher.waitDelivered(60s));
    }
    // The readings that were taken cover the run without a gap or an overlap, and add up to
    // every pulse of it.
    int64_t previous = run.messages().front().startUnixMs;
    double pulses = 0;
    for (const auto& r : service.requests()) {
        if (r.body.find("\"value\":") == std::string::npos) continue;
        auto at = r.body.find("\"captured_at\":\"") + 15;
        int64_t captured = 0;
        ASSERT_TRUE(recording::parseIsoUtc(r.body.substr(at, 19) + ".000Z", captured)) << r.body;
        if (captured <= previous) continue;  // the same reading again, after a 503
        pulses += std::stod(r.body.substr(r.body.find("\"value\":") + 8)) *
                  double(captured - previous) / 60000.0;
        previous = captured;
    }
    EXPECT_EQ(previous, run.messages().back().endUnixMs);
    EXPECT_NEAR(pulses, double(run.messages().back().total), 1.0);
    // The outage is said once, with the service's answer; the key is in no line.
    std::lock_guard lock(logMutex);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.find("HTTP 503: busy") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(log);
    for (const auto& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
}  // namespace vadrel::publishing::testing
