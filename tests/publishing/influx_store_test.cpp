// SPDX-License-Identifier: GPL-3.0-or-later
// The InfluxDB sink against real stores on 127.0.0.1: VictoriaMetrics and InfluxDB 1.x.
#include <gtest/gtest.h>

#include "delivery_loop.h"
#include "publishing/influx_sink.h"
#include "publishing/sink_config.h"
#include "stores.h"

namespace vadrel::publishing::testing {
namespace {

InfluxSettings quickRetries(std::string url) {
    InfluxSettings settings;
    settings.writeUrl = std::move(url);
    settings.firstRetry = 50ms;
    settings.longestRetry = 200ms;
    settings.refusedRetry = 5s;
    settings.timeout = 5s;
    return settings;
}

class VictoriaMetricsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!programExists("victoria-metrics"))
            GTEST_SKIP() << "victoria-metrics is not installed (scripts/setup)";
        store_ = std::make_unique<VictoriaMetrics>();
        ASSERT_TRUE(store_->started()) << "victoria-metrics did not start";
    }
    // Every interval is one sample per field at its end time, with its row's values, once.
    void expectExactly(const std::vector<IntervalMessage>& messages) {
        Samples pulses, total, cpm, usv;
        ASSERT_TRUE(eventually([&] {
            pulses = store_->exported("pulses");
            return pulses.size() >= messages.size();
        })) << pulses.size()
            << " of " << messages.size() << " points arrived";
        total = store_->exported("total");
        cpm = store_->exported("cpm");
        usv = store_->exported("usv_h");
        ASSERT_EQ(pulses.size(), messages.size());
        for (const auto& m : messages) {
            SCOPED_TRACE("row " + std::to_string(m.row));
            ASSERT_EQ(pulses[m.endUnixMs], std::vector<double>{double(m.pulses)})
                << "once, with its pulses";
            ASSERT_EQ(total[m.endUnixMs], std::vector<double>{double(m.total)});
            ASSERT_EQ(cpm[m.endUnixMs].size(), 1u);
            EXPECT_NEAR(cpm[m.endUnixMs][0], m.cpm, 1e-9 * m.cpm);
            ASSERT_EQ(usv[m.endUnixMs].size(), 1u);
            EXPECT_NEAR(usv[m.endUnixMs][0], m.usvH, 1e-9 * m.usvH);
        }
    }
    std::unique_ptr<VictoriaMetrics> store_;
};

TEST_F(VictoriaMetricsStore, EveryIntervalArrivesAsThePointOfItsRow) {
    auto messages = intervals(3000, 1000, nowMs());
    InfluxSettings settings = quickRetries(store_->writeUrl() + "?db=radiation");
    settings.batchSize = 1000;
    InfluxSink sink(settings);
    Progress progress;
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    EXPECT_TRUE(progress.problems.empty()) << progress.problems.front();
    expectExactly(messages);
}

TEST_F(VictoriaMetricsStore, AnOutageLosesNothingAndARetryDuplicatesNothing) {
    auto messages = intervals(600, 1000, nowMs());
    InfluxSettings settings = quickRetries(store_->writeUrl());
    settings.batchSize = 100;
    InfluxSink sink(settings);
    Progress progress;
    deliverOnce(sink, messages, progress);
    deliverOnce(sink, messages, progress);
    ASSERT_EQ(progress.position, 200u);

    store_->stop();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(deliverOnce(sink, messages, progress).acknowledged, 0u);
    EXPECT_EQ(progress.position, 200u);
    ASSERT_EQ(progress.problems.size(), 4u);
    EXPECT_NE(progress.problems[0].find("nicht erreichbar"), std::string::npos)
        << progress.problems[0];
    // The pause grows, up to its longest.
    EXPECT_EQ(progress.pauses[2], 50ms);
    EXPECT_EQ(progress.pauses[3], 100ms);
    EXPECT_EQ(progress.pauses[5], 200ms);

    store_->start();
    ASSERT_TRUE(store_->started());
    progress.position = 150;  // at least once: the last rows before the outage come again
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    expectExactly(messages);
}

TEST(InfluxRefusal, ARefusedPointIsFoundByHalvingWhateverTheStoreCallsIt) {
    // 400 (InfluxDB 1, a bad point), 422 (InfluxDB 2, a point it will not keep), 413 (too big).
    for (int status : {400, 422, 413}) {
        SCOPED_TRACE(status);
        FakeService store;
        store.answer(status, "{\"error\":\"no\"}");
        InfluxSink sink(quickRetries(store.base() + "/api/v2/write?org=o&bucket=b"));
        auto messages = intervals(4, 1000, nowMs());
        Delivery delivery = sink.deliver(messages);
        EXPECT_TRUE(delivery.refused);
        EXPECT_EQ(delivery.acknowledged, 0u);
        EXPECT_NE(delivery.problem.find("Zeile 1"), std::string::npos) << delivery.problem;
        auto requests = store.requests();
        ASSERT_EQ(requests.size(), 3u) << "4, 2, then 1 point";
        EXPECT_EQ(requests[2].body, influxLine(messages[0]) + "\n");
    }
}

class InfluxDb1Store : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!programExists("influxd")) GTEST_SKIP() << "influxd is not installed (scripts/setup)";
        store_ = std::make_unique<InfluxDb1>();
        ASSERT_TRUE(store_->started()) << "influxd did not start within 10 s";
    }
    std::unique_ptr<InfluxDb1> store_;
    vadrel::testing::TempDir folder_;
};

TEST_F(InfluxDb1Store, ThePasswordComesFromTheSecretsFile) {
    const std::string secretsFile = folder_.file("secrets");
    ASSERT_EQ(saveSecrets(secretsFile, {{"influx.password", InfluxDb1::kPassword}}), "");
    SinkConfigs configs;
    configs.influx.enabled = true;
    configs.influx.writeUrl = store_->base() + "/write?db=radiation";
    configs.influx.user = "admin";
    std::vector<std::string> problems;
    auto sinks = makeSinks(configs, Secrets::load(secretsFile), problems);
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_TRUE(problems.empty());
    auto messages = intervals(500, 1000, nowMs());
    Progress progress;
    ASSERT_TRUE(deliverAll(*sinks[0], messages, progress));
    auto stored = store_->pulses("radiation");
    ASSERT_EQ(stored.size(), messages.size());
    for (const auto& m : messages) EXPECT_EQ(stored[m.endUnixMs], m.pulses) << "row " << m.row;
}

TEST_F(InfluxDb1Store, AWrongPasswordHoldsTheSinkAndSaysTheAnswerWithoutTheSecret) {
    InfluxSettings settings = quickRetries(store_->base() + "/write?db=radiation");
    settings.user = "admin";
    settings.password = "wrong&secret";
    InfluxSink sink(settings);
    auto messages = intervals(5, 1000, nowMs());
    Progress progress;
    Delivery delivery = deliverOnce(sink, messages, progress);
    EXPECT_EQ(delivery.acknowledged, 0u);
    EXPECT_FALSE(delivery.refused) << "nothing is skipped: the rows wait for the right password";
    EXPECT_EQ(delivery.retryAfter, settings.refusedRetry) << "not asked again in a loop";
    EXPECT_NE(delivery.problem.find("401"), std::string::npos) << delivery.problem;
    EXPECT_NE(delivery.problem.find("authorization failed"), std::string::npos) << delivery.problem;
    EXPECT_EQ(delivery.problem.find("wrong"), std::string::npos) << delivery.problem;
}

TEST_F(InfluxDb1Store, ARefusedPointIsSaidOnceAndThePointsAfterItArrive) {
    // The database keeps an hour: a point from three hours ago is refused (HTTP 400).
    InfluxSettings settings = quickRetries(store_->base() + "/write?db=hour");
    settings.user = "admin";
    settings.password = InfluxDb1::kPassword;
    InfluxSink sink(settings);
    auto messages = intervals(12, 1000, nowMs());
    messages[4].endUnixMs -= 3 * 3600 * 1000;
    messages[4].startUnixMs -= 3 * 3600 * 1000;
    Progress progress;
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    EXPECT_EQ(progress.refusedAt, std::vector<std::size_t>{4});
    ASSERT_EQ(progress.problems.size(), 1u);
    EXPECT_NE(progress.problems[0].find("Zeile 5"), std::string::npos) << progress.problems[0];
    EXPECT_NE(progress.problems[0].find("400"), std::string::npos) << progress.problems[0];
    auto stored = store_->pulses("hour");
    EXPECT_EQ(stored.size(), 11u);
    for (const auto& m : messages) {
        if (m.row == 5) continue;
        EXPECT_EQ(stored[m.endUnixMs], m.pulses) << "row " << m.row;
    }
}

}  // namespace
}  // namespace vadrel::publishing::testing
