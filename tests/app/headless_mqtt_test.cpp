// SPDX-License-Identifier: GPL-3.0-or-later
// The headless station publishing to a real Mosquitto on 127.0.0.1: what the broker receives
// against the recording row by row, a broker that goes away and comes back, the program killed
// and started again, bad switches, a broker that cannot be reached and the secrets file.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>

#include "recording/recording_reader.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "tests/app/headless_station.h"
#include "tests/publishing/broker.h"

namespace vadrel::testing {
namespace {

std::string field(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const auto at = json.find(marker);
    if (at == std::string::npos) return {};
    const auto begin = at + marker.size();
    const auto end =
        json.find_first_of(",}", json[begin] == '"' ? json.find('"', begin + 1) : begin);
    std::string value = json.substr(begin, end - begin);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The intervals the broker delivered, by (run, row), the first copy of each.
std::map<std::pair<std::string, int64_t>, std::string> byRow(const Subscriber& subscriber,
                                                             const std::string& topic) {
    std::map<std::pair<std::string, int64_t>, std::string> rows;
    for (const auto& m : subscriber.on(topic))
        rows.emplace(std::pair{field(m.payload, "run"), std::stoll(field(m.payload, "row"))},
                     m.payload);
    return rows;
}

// Every row of every recording arrived, with its own times and count.
void expectEveryRow(const std::string& home, const Subscriber& subscriber) {
    const auto got = byRow(subscriber, "vadrel/st1/interval");
    std::size_t rows = 0;
    for (const std::string& path : recordings(home)) {
        const auto recording = recording::readRecording(path);
        const std::string run = std::filesystem::path(path).stem().string();
        for (std::size_t i = 0; i < recording.rows.size(); ++i, ++rows) {
            const auto found = got.find({run, static_cast<int64_t>(i) + 1});
            ASSERT_NE(found, got.end()) << run << " row " << i + 1 << " is missing";
            const auto& row = recording.rows[i];
            EXPECT_EQ(field(found->second, "start"), recording::isoUtc(row.startUnixMs));
            EXPECT_EQ(field(found->second, "end"), recording::isoUtc(row.endUnixMs));
            EXPECT_EQ(field(found->second, "pulses"), std::to_string(row.pulses));
            EXPECT_EQ(field(found->second, "total"), std::to_string(row.total));
        }
    }
    EXPECT_EQ(got.size(), rows) << "intervals that no recording has";
    EXPECT_GT(rows, 0u);
}

// Stops the station with SIGTERM and checks that every recorded row reached the broker. The stop
// delivers within a bound; what a slow, loaded machine leaves undelivered it says, and the next
// start sends it: then the station is started again (at most twice) until nothing waits.
void stopAndExpectEveryRow(Station& station, const std::string& home,
                           const std::vector<std::string>& args, const Subscriber& subscriber) {
    EXPECT_EQ(station.kill(SIGTERM), 0);
    std::string said = station.err();
    std::size_t errBefore = 0;
    for (int again = 0; again < 2 && said.find("auf den nächsten Start") != std::string::npos;
         ++again) {
        const std::size_t earlier = rowsRecorded(home);
        errBefore += said.size();
        Station next(home, args);
        ASSERT_TRUE(eventually([&] {
            return byRow(subscriber, "vadrel/st1/interval").size() >= earlier + 1;
        })) << next.err();
        EXPECT_EQ(next.kill(SIGTERM), 0);
        said = next.err().substr(errBefore);
    }
    // The broker acknowledges to the station before its subscribers have the message.
    eventually([&] { return byRow(subscriber, "vadrel/st1/interval").size() >= rowsRecorded(home); });
    expectEveryRow(home, subscriber);
}

TEST(HeadlessMqtt, EveryRowArrivesWithDiscoveryAndSurvivesABrokerOutage) {
    TempDir dir;
    const std::string home = dir.path().string();
    MosquittoBroker broker(dir.file("broker"), {.persistent = true});
    auto subscriber = std::make_unique<Subscriber>(broker.port(), "keeper", "vadrel/#");
    const std::vector<std::string> args = {"/PORT=SIM6000R", "/INTERVAL=200",
                                           "/MQTT=" + broker.url(), "/STATION=st1"};
    Station station(home, args);
    ASSERT_TRUE(eventually([&] { return subscriber->on("vadrel/st1/interval").size() >= 3; }))
        << station.err();
    {
        Subscriber late(broker.port());
        ASSERT_TRUE(eventually([&] { return late.messages().size() >= 7; }));
        EXPECT_EQ(late.on("vadrel/st1/status").at(0).payload, "online");
        EXPECT_EQ(late.on("homeassistant/sensor/st1/cpm/config").size(), 1u);
        EXPECT_EQ(late.on("homeassistant/binary_sensor/st1/no_pulses/config").size(), 1u);
        EXPECT_FALSE(late.on("vadrel/st1/state").empty());
    }
    const std::size_t before = rowsRecorded(home);
    broker.stop();
    ASSERT_TRUE(
        eventually([&] { return station.err().find("MQTT: getrennt") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return rowsRecorded(home) >= before + 10; })) << "the run goes on";
    broker.start();
    ASSERT_TRUE(eventually([&] {
        return station.err().find("MQTT: aufgeholt") != std::string::npos;
    })) << station.err();
    stopAndExpectEveryRow(station, home, args, *subscriber);
    ASSERT_TRUE(eventually([&] {
        const auto status = subscriber->on("vadrel/st1/status");
        return !status.empty() && status.back().payload == "offline";
    })) << "a clean stop says offline";
    // The tube's 20 pulses a tick (6000 a minute, 200 ms) in every interval but the first and
    // the stop's last, shorter one.
    if (HasFatalFailure()) return;
    const auto rows = byRow(*subscriber, "vadrel/st1/interval");
    for (const std::string& path : recordings(home)) {
        const std::string run = std::filesystem::path(path).stem().string();
        const auto count = static_cast<int64_t>(recording::readRecording(path).rows.size());
        for (int64_t row = 2; row < count; ++row)
            EXPECT_NEAR(std::stoi(field(rows.at({run, row}), "pulses")), 20, 1) << run << " " << row;
    }
}

TEST(HeadlessMqtt, AKilledStationLeavesOfflineAndItsBacklogArrivesAtTheNextStart) {
    TempDir dir;
    const std::string home = dir.path().string();
    MosquittoBroker broker(dir.file("broker"), {.persistent = true});
    auto subscriber = std::make_unique<Subscriber>(broker.port(), "keeper", "vadrel/#");
    const std::vector<std::string> args = {"/PORT=SIM600R", "/INTERVAL=200",
                                           "/MQTT=" + broker.url(), "/STATION=st1"};
    {
        Station station(home, args);
        ASSERT_TRUE(eventually([&] { return subscriber->on("vadrel/st1/interval").size() >= 2; }));
        EXPECT_EQ(station.kill(SIGKILL), 128 + SIGKILL);
    }
    {
        Subscriber late(broker.port(), {}, "vadrel/st1/status");
        ASSERT_TRUE(eventually([&] { return !late.messages().empty(); }));
        EXPECT_EQ(late.messages().back().payload, "offline") << "the last will, retained";
        EXPECT_TRUE(late.messages().back().retained);
    }
    // Killed again while the broker is away: its rows wait in the recording.
    broker.stop();
    {
        Station station(home, args);
        const std::size_t before = rowsRecorded(home);
        ASSERT_TRUE(eventually([&] { return rowsRecorded(home) >= before + 5; }));
        station.kill(SIGKILL);
    }
    broker.start();
    Station station(home, args);
    const std::size_t earlier = rowsRecorded(home);
    ASSERT_TRUE(eventually([&] {
        return byRow(*subscriber, "vadrel/st1/interval").size() >= earlier + 3;
    })) << station.err();
    stopAndExpectEveryRow(station, home, args, *subscriber);
}

TEST(HeadlessMqtt, BadSwitchesEndWithTwoAnUnreachableBrokerDoesNot) {
    struct Case {
        std::string arg;
        int code;
        std::string says;
    };
    const int closed = freePort();
    const std::vector<Case> cases = {
        {"/MQTT=http://127.0.0.1", 2, "mqtt://"},
        {"/MQTT=mqtt://127.0.0.1:70000", 2, "1 bis 65535"},
        {"/MQTT=mqtt://user:geheim@127.0.0.1", 2, "Passwort"},
        {"/STATION=a/b", 2, "Stationskennung"},
        {"/MQTT=mqtt://127.0.0.1:" + std::to_string(closed), 0, "abgelehnt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        TempDir dir;
        std::vector<std::string> args = {"/PORT=SIM600R", "/INTERVAL=200", c.arg};
        if (c.arg.starts_with("/STATION")) args.push_back("/MQTT=mqtt://127.0.0.1:1");
        Station station(dir.path().string(), args);
        if (c.code == 2) {
            EXPECT_EQ(station.kill(0), 2);
        } else {
            ASSERT_TRUE(eventually([&] { return station.err().find(c.says) != std::string::npos; }))
                << station.err();
            ASSERT_TRUE(eventually([&] { return rowsRecorded(dir.path().string()) >= 3; }));
            EXPECT_EQ(station.kill(SIGTERM), 0);
        }
        EXPECT_NE(station.err().find(c.says), std::string::npos) << station.err();
        EXPECT_EQ(station.err().find("geheim"), std::string::npos) << station.err();
    }
}

TEST(HeadlessMqtt, APasswordOnlyFromASecretsFileThatOthersCannotRead) {
    TempDir dir;
    const std::string home = dir.path().string();
    MosquittoBroker broker(dir.file("broker"), {.user = "station", .password = "Geheim-42"});
    std::filesystem::create_directories(home + "/CONFIG/vadrel-terminal");
    writeBytes(home + "/CONFIG/vadrel-terminal/vadrel-terminal.conf", "[MQTT]\nuser=station\n");
    const std::string secrets = home + "/CONFIG/vadrel-terminal/secrets";
    writeBytes(secrets, "mqtt.password=Geheim-42\n");
    const std::vector<std::string> args = {"/PORT=SIM600R", "/INTERVAL=200",
                                           "/MQTT=" + broker.url(), "/STATION=st1"};
    ::chmod(secrets.c_str(), 0644);
    {
        Station station(home, args);
        ASSERT_TRUE(eventually([&] {
            return station.err().find("Passwort falsch") != std::string::npos;
        })) << station.err();
        EXPECT_NE(station.err().find("chmod 600 " + secrets), std::string::npos) << station.err();
        station.kill(SIGTERM);
        EXPECT_EQ(station.err().find("Geheim-42"), std::string::npos);
    }
    ::chmod(secrets.c_str(), 0600);
    std::filesystem::remove(home + "/stderr");
    Station station(home, args);
    ASSERT_TRUE(eventually([&] {
        return station.err().find("MQTT: verbunden") != std::string::npos;
    })) << station.err();
    EXPECT_EQ(station.kill(SIGTERM), 0);
    EXPECT_EQ(station.err().find("Geheim-42"), std::string::npos);
}

}  // namespace
}  // namespace vadrel::testing
