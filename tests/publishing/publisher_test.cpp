// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher against a sink that the test can take down: every durable interval arrives, in
// order, after an outage and after a restart from the recordings on disk; the acknowledged
// position survives; nothing is sent twice that was acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "publishing/backlog.h"
#include "publishing/position.h"
#include "publishing/publisher.h"
#include "publishing/run_intervals.h"
#include "recording/recording_format.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace vadrel::publishing {
namespace {

using vadrel::testing::eventually;
using vadrel::testing::TempDir;

constexpr int64_t kNow = 1'798'033'500'000;  // 2026-12-23T13:45:00Z

struct Received {
    std::mutex mutex;
    std::vector<IntervalMessage> messages;
    std::atomic<bool> up{true};
    std::atomic<int> ackAtMost{-1};  // >= 0: acknowledge at most this many per call, then fail
    std::atomic<int> calls{0};

    std::vector<std::pair<std::string, int64_t>> keys() {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto& m : messages) out.emplace_back(m.run, m.row);
        return out;
    }
};

class FakeSink : public Sink {
  public:
    explicit FakeSink(Received& received, bool backlog = true)
        : received_(received), backlog_(backlog) {}
    std::string name() const override { return "fake"; }
    std::string label() const override { return "FAKE"; }
    bool takesBacklog() const override { return backlog_; }
    std::size_t maxBatch() const override { return 7; }
    Delivery deliver(std::span<const IntervalMessage> batch) override {
        ++received_.calls;
        if (!received_.up) return {0, "Verbindung abgelehnt", false, {}};
        std::size_t take = batch.size();
        const int most = received_.ackAtMost;
        if (most >= 0) take = std::min<std::size_t>(take, static_cast<std::size_t>(most));
        std::lock_guard lock(received_.mutex);
        // What reached the far side, also beyond what it acknowledged: a repeat will follow.
        for (const auto& m : batch.first(std::min(batch.size(), take + 1))) received_.messages.push_back(m);
        return {take, take < batch.size() ? "Zeitüberschreitung" : "", false, {}};
    }

  private:
    Received& received_;
    bool backlog_;
};

// A recording on disk as the writer leaves it, and its messages.
struct DiskRun {
    std::string name;
    std::vector<recording::Row> rows;
};

DiskRun writeRun(const TempDir& dir, const std::string& name, int rows, int64_t firstEndMs,
             bool ended = true) {
    DiskRun run{name, {}};
    std::string text = recording::headerText({"Vadrel Terminal 1.0", "SIM600R", 1000, firstEndMs - 1000});
    for (int i = 0; i < rows; ++i) {
        const int64_t end = firstEndMs + i * 1000;
        run.rows.push_back({end - 1000, end, 1000, 10, 10 * (i + 1)});
        text += recording::rowText(run.rows.back());
    }
    if (ended) text += recording::endedText(firstEndMs + rows * 1000);
    std::filesystem::create_directories(dir.file("rec"));
    testing::writeBytes(dir.file("rec/" + name + ".csv"), text);
    return run;
}

PublisherOptions optionsIn(const TempDir& dir, std::vector<std::string>* log = nullptr,
                           std::mutex* logMutex = nullptr) {
    PublisherOptions options;
    options.stateFolder = dir.file("state");
    options.recordingsFolder = dir.file("rec");
    options.station = "st1";
    options.utcMs = [] { return kNow; };
    options.maxRetryDelay = std::chrono::milliseconds(50);
    if (log)
        options.log = [log, logMutex](const std::string& line) {
            std::lock_guard lock(*logMutex);
            log->push_back(line);
        };
    return options;
}

std::vector<std::pair<std::string, int64_t>> keysOf(const DiskRun& run, int64_t from = 1) {
    std::vector<std::pair<std::string, int64_t>> keys;
    for (int64_t row = from; row <= static_cast<int64_t>(run.rows.size()); ++row)
        keys.emplace_back(run.name, row);
    return keys;
}

TEST(Publisher, AnOutageLosesNothingAndKeepsTheOrder) {
    TempDir dir;
    // The live run is on the disk as it goes, as the recording writes it.
    const DiskRun run = writeRun(dir, "2026-12-23_14-00-00", 40, kNow - 60'000, false);
    const auto messages = intervalsOfRecording("st1", {}, run.name, run.rows);
    Received received;
    std::vector<std::string> log;
    std::mutex logMutex;
    auto options = optionsIn(dir, &log, &logMutex);
    {
        Publisher publisher(std::make_unique<FakeSink>(received, false), options);
        for (int i = 0; i < 10; ++i) publisher.durable(messages[i]);
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
        EXPECT_EQ(publisher.status().state, SinkStatus::State::connected);
        received.up = false;
        for (int i = 10; i < 30; ++i) publisher.durable(messages[i]);
        ASSERT_TRUE(eventually([&] {
            const SinkStatus status = publisher.status();
            return status.state == SinkStatus::State::disconnected && status.waiting == 20;
        })) << statusLine("FAKE", publisher.status());
        EXPECT_EQ(publisher.status().problem, "Verbindung abgelehnt");
        received.up = true;
        for (int i = 30; i < 40; ++i) publisher.durable(messages[i]);
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    EXPECT_EQ(received.keys(), keysOf(run));
    EXPECT_EQ(loadPosition(positionPath(options.stateFolder, "fake", "st1")), (Position{run.name, 40}));
    std::lock_guard lock(logMutex);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "FAKE: verbunden");
    EXPECT_EQ(log[1], "FAKE: getrennt: Verbindung abgelehnt");
    EXPECT_EQ(log[2], "FAKE: verbunden");
    EXPECT_EQ(log.back().rfind("FAKE: aufgeholt, ", 0), 0u) << log.back();
}

TEST(Publisher, ARestartSendsTheRestFromTheDiskThenTheLiveRowsOnce) {
    TempDir dir;
    const DiskRun old = writeRun(dir, "2026-12-23_13-00-00", 12, kNow - 3'600'000);
    const DiskRun later = writeRun(dir, "2026-12-23_13-00-00-2", 3, kNow - 3'000'000);
    const DiskRun live = writeRun(dir, "2026-12-23_14-00-00", 5, kNow - 10'000, false);
    const auto options = optionsIn(dir);
    ASSERT_EQ(savePosition(positionPath(options.stateFolder, "fake", "st1"), {old.name, 9}), "");
    Received received;
    {
        Publisher publisher(std::make_unique<FakeSink>(received), options);
        // The live run goes on: rows 4 and 5 are on the disk and come live as well; 6 only live.
        const auto liveMessages = intervalsOfRecording("st1", {}, live.name, live.rows);
        publisher.durable(liveMessages[3]);
        publisher.durable(liveMessages[4]);
        IntervalMessage sixth = liveMessages[4];
        sixth.row = 6;
        publisher.durable(sixth);
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    auto expected = keysOf(old, 10);
    for (auto key : keysOf(later)) expected.push_back(key);
    for (auto key : keysOf(live)) expected.push_back(key);
    expected.emplace_back(live.name, 6);
    EXPECT_EQ(received.keys(), expected);
}

TEST(Publisher, UnacknowledgedIntervalsComeAgainAcknowledgedOnesNever) {
    TempDir dir;
    const DiskRun run = writeRun(dir, "2026-12-23_14-00-00", 30, kNow - 60'000);
    Received received;
    received.ackAtMost = 2;  // the far side takes two and then times out, every time
    {
        Publisher publisher(std::make_unique<FakeSink>(received), optionsIn(dir));
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    const auto keys = received.keys();
    // Every row arrived; a row arrives again only when it was not acknowledged the first time.
    std::set<std::pair<std::string, int64_t>> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), 30u);
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i].second, keys[i - 1].second + 1) << "a gap before row " << keys[i].second;
    EXPECT_EQ(keys.size(), 30u + 14u) << "each third row is a repeat, once";

    // A program that starts again sends nothing twice.
    received.ackAtMost = -1;
    const std::size_t before = received.keys().size();
    {
        Publisher publisher(std::make_unique<FakeSink>(received), optionsIn(dir));
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    EXPECT_EQ(received.keys().size(), before);
}

TEST(Publisher, TheBacklogLimitLeavesOldRowsOnTheDisk) {
    TempDir dir;
    writeRun(dir, "2026-12-14_13-00-00", 5, kNow - 9 * 86'400'000LL);
    const DiskRun recent = writeRun(dir, "2026-12-22_13-00-00", 4, kNow - 86'400'000);
    Received received;
    auto options = optionsIn(dir);
    options.backlogLimit = std::chrono::hours(24 * 7);
    {
        Publisher publisher(std::make_unique<FakeSink>(received), options);
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    EXPECT_EQ(received.keys(), keysOf(recent));
}

TEST(Publisher, AStopWhileTheSinkIsDownEndsAtOnceAndTheNextStartCatchesUp) {
    TempDir dir;
    const DiskRun run = writeRun(dir, "2026-12-23_14-00-00", 6, kNow - 60'000);
    Received received;
    received.up = false;
    std::vector<std::string> log;
    std::mutex logMutex;
    {
        Publisher publisher(std::make_unique<FakeSink>(received), optionsIn(dir, &log, &logMutex));
        ASSERT_TRUE(eventually([&] { return received.calls >= 2; }));
        EXPECT_EQ(publisher.status().waiting, 6u);
    }  // must not wait for the sink
    {
        std::lock_guard lock(logMutex);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "FAKE: beim Beenden nicht zugestellt, 6 Intervalle warten auf den nächsten Start");
    }
    received.up = true;
    {
        Publisher publisher(std::make_unique<FakeSink>(received), optionsIn(dir));
        ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    }
    EXPECT_EQ(received.keys(), keysOf(run));
}

TEST(StatusLine, WhatTheStatusBarSays) {
    SinkStatus status;
    status.state = SinkStatus::State::connected;
    EXPECT_EQ(statusLine("MQTT", status), "MQTT: verbunden");
    status.state = SinkStatus::State::disconnected;
    status.waiting = 12;
    tm local{};
    local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 23, local.tm_hour = 14,
    local.tm_min = 2, local.tm_isdst = -1;
    status.sinceUnixMs = static_cast<int64_t>(mktime(&local)) * 1000;
    EXPECT_EQ(statusLine("MQTT", status), "MQTT: getrennt seit 14:02, 12 Intervalle warten");
    status.waiting = 1;
    EXPECT_EQ(statusLine("MQTT", status), "MQTT: getrennt seit 14:02, 1 Intervall wartet");
}

}  // namespace
}  // namespace vadrel::publishing
