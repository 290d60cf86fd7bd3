// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT sink against a real Mosquitto on 127.0.0.1: the messages and the discovery as a
// subscriber sees them, a broker that stops and starts again during a run, and connections
// that cannot work, each with its own clear state while intervals keep queueing.
#include <gtest/gtest.h>

#include <set>

#include "publishing/mqtt_sink.h"
#include "publishing/publisher.h"
#include "publishing/run_intervals.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "tests/publishing/broker.h"

namespace vadrel::publishing {
namespace {

using vadrel::testing::eventually;
using vadrel::testing::MosquittoBroker;
using vadrel::testing::Subscriber;
using vadrel::testing::TempDir;

constexpr int64_t kStart = 1'798'033'500'000;

std::vector<IntervalMessage> intervals(int count, int from = 0) {
    std::vector<recording::Row> rows;
    for (int i = 0; i < from + count; ++i)
        rows.push_back({kStart + i * 1000, kStart + (i + 1) * 1000, 1000, 10, 10 * (i + 1)});
    auto all = intervalsOfRecording("st1", {}, "2026-12-23_14-45-00", rows);
    return {all.begin() + from, all.end()};
}

MqttOptions optionsFor(const std::string& url) {
    MqttOptions options;
    std::string problem;
    options.broker = *parseBrokerUrl(url, problem);
    options.station = "st1";
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.maxReconnectDelay = std::chrono::milliseconds(500);
    return options;
}

PublisherOptions publisherIn(const TempDir& dir) {
    PublisherOptions options;
    options.stateFolder = dir.file("state");
    options.recordingsFolder = dir.file("none");  // the live intervals only
    options.station = "st1";
    options.maxRetryDelay = std::chrono::milliseconds(200);
    return options;
}

std::vector<std::string> payloads(const std::vector<vadrel::testing::Received>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.payload);
    return out;
}

TEST(MqttSink, IntervalsStateStatusAndDiscoveryAsASubscriberSeesThem) {
    TempDir dir;
    MosquittoBroker broker(dir.file("broker"));
    Subscriber early(broker.port());
    const auto messages = intervals(5);
    auto publisher = std::make_unique<Publisher>(
        std::make_unique<MqttSink>(optionsFor(broker.url())), publisherIn(dir));
    for (const auto& m : messages) publisher->durable(m);
    ASSERT_TRUE(eventually([&] { return early.on("vadrel/st1/interval").size() == 5; }));
    std::vector<std::string> expected;
    for (const auto& m : messages) expected.push_back(toJson(m));
    EXPECT_EQ(payloads(early.on("vadrel/st1/interval")), expected);
    for (const auto& m : early.on("vadrel/st1/interval")) EXPECT_FALSE(m.retained);

    // Someone who comes later gets the retained status, state and configurations.
    Subscriber late(broker.port());
    ASSERT_TRUE(eventually([&] { return !late.on("vadrel/st1/state").empty(); }));
    EXPECT_EQ(late.on("vadrel/st1/state").back().payload, expected.back());
    ASSERT_EQ(late.on("vadrel/st1/status").size(), 1u);
    EXPECT_EQ(late.on("vadrel/st1/status")[0].payload, "online");
    EXPECT_TRUE(late.on("vadrel/st1/status")[0].retained);
    EXPECT_TRUE(late.on("vadrel/st1/interval").empty());
    const auto configs = discoveryMessages(optionsFor(broker.url()));
    ASSERT_TRUE(eventually([&] { return !late.on(configs.back().first).empty(); }));
    for (const auto& [topic, json] : configs) {
        const auto got = late.on(topic);
        ASSERT_EQ(got.size(), 1u) << topic;
        EXPECT_EQ(got[0].payload, json);
        EXPECT_TRUE(got[0].retained);
    }

    // Home Assistant starts again: it hears the configurations anew.
    late.publish("homeassistant/status", "online");
    ASSERT_TRUE(eventually([&] { return late.on(configs[0].first).size() == 2; }));

    publisher.reset();  // a clean stop
    ASSERT_TRUE(eventually([&] { return late.on("vadrel/st1/status").size() == 2; }));
    EXPECT_EQ(late.on("vadrel/st1/status").back().payload, "offline");
}

TEST(MqttSink, DiscoveryNamesEverySensorOnce) {
    MqttOptions options = optionsFor("mqtt://127.0.0.1:1883");
    options.intervalMs = 21500;
    const auto configs = discoveryMessages(options);
    const std::vector<std::string> topics = {
        "homeassistant/sensor/st1/cpm/config", "homeassistant/sensor/st1/dose_rate/config",
        "homeassistant/sensor/st1/pulses/config", "homeassistant/binary_sensor/st1/alarm/config",
        "homeassistant/binary_sensor/st1/no_pulses/config"};
    std::set<std::string> ids;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        EXPECT_EQ(configs[i].first, topics.at(i));
        const std::string& json = configs[i].second;
        const auto id = json.find("\"unique_id\":\"");
        ASSERT_NE(id, std::string::npos);
        ids.insert(json.substr(id, json.find('"', id + 13) - id));
        for (const char* part : {"\"availability_topic\":\"vadrel/st1/status\"",
                                 "\"state_topic\":\"vadrel/st1/state\"", "\"expire_after\":65",
                                 "\"sw_version\":\"1.0\"", "\"value_template\":"})
            EXPECT_NE(json.find(part), std::string::npos) << topics[i] << " lacks " << part;
    }
    EXPECT_EQ(ids.size(), configs.size());
    EXPECT_NE(configs[1].second.find("\"unit_of_measurement\":\"µSv/h\""), std::string::npos);
    EXPECT_EQ(configs[1].second.find("device_class"), std::string::npos);
    EXPECT_NE(configs[2].second.find("total_increasing"), std::string::npos);
    EXPECT_NE(configs[3].second.find("\"device_class\":\"safety\""), std::string::npos);
    EXPECT_NE(configs[4].second.find("\"device_class\":\"problem\""), std::string::npos);
}

TEST(MqttSink, ABrokerStoppedAndStartedDuringARunMissesNoInterval) {
    TempDir dir;
    MosquittoBroker broker(dir.file("broker"), {.persistent = true});
    auto subscriber = std::make_unique<Subscriber>(broker.port(), "keeper", "vadrel/st1/interval");
    const auto messages = intervals(60);
    Publisher publisher(std::make_unique<MqttSink>(optionsFor(broker.url())), publisherIn(dir));
    for (int i = 0; i < 20; ++i) publisher.durable(messages[i]);
    ASSERT_TRUE(eventually([&] { return subscriber->messages().size() >= 20; }));
    // The broker's acknowledgements may still be on their way when the subscriber has the
    // messages: the first 20 are acknowledged before the broker stops.
    ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    broker.stop();
    for (int i = 20; i < 40; ++i) publisher.durable(messages[i]);
    ASSERT_TRUE(eventually([&] {
        const SinkStatus status = publisher.status();
        return status.state == SinkStatus::State::disconnected && status.waiting == 20;
    })) << statusLine("MQTT", publisher.status());
    broker.start();
    for (int i = 40; i < 60; ++i) publisher.durable(messages[i]);
    ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    ASSERT_TRUE(eventually([&] {
        std::set<std::string> distinct;
        for (const auto& m : subscriber->messages()) distinct.insert(m.payload);
        return distinct.size() == 60;
    })) << subscriber->messages().size() << " messages";
    // In order: a repeat may come, but never an interval before one that came earlier, unseen.
    std::vector<std::string> firstSeen;
    std::set<std::string> seen;
    for (const auto& m : subscriber->messages())
        if (seen.insert(m.payload).second) firstSeen.push_back(m.payload);
    std::vector<std::string> expected;
    for (const auto& m : messages) expected.push_back(toJson(m));
    EXPECT_EQ(firstSeen, expected);
}

TEST(MqttSink, TlsWithTheTestsOwnCaAndAPasswordFile) {
    TempDir dir;
    MosquittoBroker broker(dir.file("broker"), {.tls = true, .user = "station", .password = "s3 cret!"});
    MqttOptions options = optionsFor(broker.url());
    options.caFile = broker.tls().ca;
    options.user = "station";
    options.password = "s3 cret!";
    EXPECT_EQ(testMqttConnection(options, std::chrono::milliseconds(5000)), "");
    Publisher publisher(std::make_unique<MqttSink>(options), publisherIn(dir));
    publisher.durable(intervals(1)[0]);
    ASSERT_TRUE(publisher.waitDelivered(vadrel::testing::kWaitBound));
    EXPECT_EQ(publisher.status().state, SinkStatus::State::connected);
}

TEST(MqttSink, ConnectionsThatCannotWorkSayWhyAndTheIntervalsWait) {
    TempDir dir;
    MosquittoBroker secured(dir.file("secured"), {.user = "station", .password = "right"});
    MosquittoBroker tls(dir.file("tls"), {.tls = true});
    const auto otherCa = vadrel::testing::makeCertificates(dir.path().string(), "other");
    const int closedPort = vadrel::testing::freePort();
    // A label longer than DNS allows: the resolver refuses the name without asking anyone.
    const std::string unresolvable = std::string(64, 'x') + ".invalid";
    struct Case {
        std::string name;
        std::string url;
        std::string password;
        std::string caFile;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"wrong password", secured.url(), "wrong", "", "Passwort falsch"},
        {"wrong CA", tls.url(), "", otherCa.ca, "nicht vertrauenswürdig"},
        {"nothing listens", "mqtt://127.0.0.1:" + std::to_string(closedPort), "", "", "abgelehnt"},
        {"name does not resolve", "mqtt://" + unresolvable + ":1883", "", "", "nicht auflösen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttOptions options = optionsFor(c.url);
        options.user = c.password.empty() ? "" : "station";
        options.password = c.password;
        options.caFile = c.caFile;
        const std::string said = testMqttConnection(options, std::chrono::milliseconds(5000));
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("wrong"), std::string::npos) << "the password in " << said;

        Publisher publisher(std::make_unique<MqttSink>(options), publisherIn(dir));
        for (const auto& m : intervals(3)) publisher.durable(m);
        ASSERT_TRUE(eventually([&] {
            const SinkStatus status = publisher.status();
            return status.state == SinkStatus::State::disconnected && status.waiting == 3 &&
                   status.problem.find(c.says) != std::string::npos;
        })) << statusLine("MQTT", publisher.status()) << ": " << publisher.status().problem;
    }
}

TEST(BrokerUrl, WhatIsAcceptedAndWhy) {
    struct Case {
        const char* url;
        bool ok;
        bool tls = false;
        const char* host = "";
        int port = 0;
    };
    const Case cases[] = {
        {"mqtt://127.0.0.1", true, false, "127.0.0.1", 1883},
        {"mqtt://broker.local:1884", true, false, "broker.local", 1884},
        {"mqtts://broker.local", true, true, "broker.local", 8883},
        {"mqtts://[::1]:8884", true, true, "::1", 8884},
        {"mqtt://host:0", false},
        {"mqtt://host:65536", false},
        {"mqtt://host:", false},
        {"mqtt://host:12x", false},
        {"mqtt://", false},
        {"http://host", false},
        {"mqtt://user:secret@host", false},
        {"mqtt://ho st", false},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto address = parseBrokerUrl(c.url, problem);
        ASSERT_EQ(address.has_value(), c.ok) << c.url << ": " << problem;
        if (!c.ok) {
            EXPECT_FALSE(problem.empty()) << c.url;
            EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(address->tls, c.tls) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
    }
}

}  // namespace
}  // namespace vadrel::publishing
