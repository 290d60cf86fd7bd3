// SPDX-License-Identifier: GPL-3.0-or-later
// The station's server end to end in one process, on 127.0.0.1: every endpoint, the token rule,
// downloads and the ways a request might try to reach another file, and the bounds a client
// meets (idle connections, a slow request, event clients).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "publishing/interval_message.h"
#include "support/temp_dir.h"
#include "web/http_client.h"
#include "web/station_web.h"

namespace vadrel::web {
namespace {

using testing::get;
using vadrel::testing::readBytes;
using vadrel::testing::TempDir;
using vadrel::testing::writeBytes;

constexpr const char* kRecording =
    "# Vadrel Terminal 1.0 recording\n# port: SIM600R\n# interval_ms: 1000\n"
    "# start: 2026-12-23T14:45:00.000+01:00\nstart_utc,end_utc,interval_ms,pulses,total,usv_h\n"
    "2026-12-23T13:45:00.000Z,2026-12-23T13:45:01.000Z,1000,10,10,0.1\n"
    "2026-12-23T13:45:01.000Z,2026-12-23T13:45:02.000Z,1000,10,20,0.1\n"
    "# ended 2026-12-23T13:45:02.100Z\n";

publishing::IntervalMessage message(int64_t row) {
    publishing::IntervalMessage m;
    m.station = "st1";
    m.run = "2026-12-23_14-45-00";
    m.row = row;
    m.startUnixMs = 1'798'033'500'000 + (row - 1) * 1000;
    m.endUnixMs = m.startUnixMs + 1000;
    m.intervalMs = 1000;
    m.pulses = 10;
    m.total = 10 * row;
    m.cpm = 600;
    m.usvH = 600.0 / 174;
    m.tube = "SBM-20";
    m.cpmPerUsvH = 174;
    return m;
}

class WebServer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(recordings());
        writeBytes(recordings() + "/2026-12-23_14-45-00.csv", kRecording);
        writeBytes(dir.file("secret.csv"), "not for the web\n");
    }
    std::string recordings() const { return dir.file("recordings"); }
    void start(ServerLimits limits = {}, std::string host = "127.0.0.1",
               std::string tokenFile = {}) {
        WebOptions options;
        options.address.host = std::move(host);
        options.tokenFile = std::move(tokenFile);
        options.recordingsFolder = recordings();
        options.limits = limits;
        web = std::make_unique<StationWeb>(feed, std::move(options));
        ASSERT_EQ(web->problem(), "");
        port = web->port();
    }

    TempDir dir;
    StationFeed feed{"st1", "Vadrel Terminal 1.0"};
    std::unique_ptr<StationWeb> web;
    uint16_t port = 0;
};

TEST_F(WebServer, AnswersEveryEndpoint) {
    start();
    EXPECT_EQ(get(port, "/api/state").status, 503) << "no interval yet";
    feed.runStarted("SIM600R", 1000, 1'798'033'500'000);
    for (int row = 1; row <= 3; ++row) feed.interval(message(row));

    auto page = get(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("Zählrate"), std::string::npos);
    EXPECT_EQ(page.body.find("src=\"http"), std::string::npos)
        << "the page loads nothing from elsewhere";

    auto state = get(port, "/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body, publishing::toJson(message(3)));

    auto since = get(port, "/api/intervals?since=2026-12-23T13:45:01.000Z");
    EXPECT_EQ(since.body,
              "[" + publishing::toJson(message(2)) + "," + publishing::toJson(message(3)) + "]");
    EXPECT_EQ(get(port, "/api/intervals").body.find(publishing::toJson(message(1))), 1u);
    EXPECT_EQ(get(port, "/api/intervals?since=yesterday").status, 400);

    auto station = get(port, "/api/station");
    EXPECT_NE(station.body.find("\"port\":\"SIM600R\""), std::string::npos) << station.body;
    EXPECT_NE(station.body.find("\"interval_ms\":1000"), std::string::npos) << station.body;

    auto list = get(port, "/api/recordings");
    EXPECT_EQ(list.body,
              "[{\"name\":\"2026-12-23_14-45-00.csv\",\"start\":\"2026-12-23T13:45:00.000Z\","
              "\"length_ms\":2000,\"size\":" +
                  std::to_string(std::string(kRecording).size()) + "}]");

    auto metrics = get(port, "/metrics");
    EXPECT_NE(metrics.body.find("vadrel_pulses_total{station=\"st1\",tube=\"SBM-20\"} 30\n"),
              std::string::npos)
        << metrics.body;

    auto download = get(port, "/recordings/2026-12-23_14-45-00.csv");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, kRecording);

    EXPECT_EQ(get(port, "/nothing").status, 404);
    auto head = testing::roundTrip(port, "HEAD /api/state HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: " + std::to_string(state.body.size())),
              std::string::npos);
    EXPECT_EQ(head.body, "");
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        auto refused = testing::roundTrip(
            port, std::string(method) + " /api/state HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(refused.status, 405) << method;
    }
}

TEST_F(WebServer, ServesOnlyListedRecordings) {
    std::filesystem::create_symlink(dir.file("secret.csv"), recordings() + "/link.csv");
    std::filesystem::create_directories(recordings() + "/sub");
    writeBytes(recordings() + "/sub/inner.csv", "inner\n");
    start();
    EXPECT_EQ(get(port, "/api/recordings").body.find("link.csv"), std::string::npos)
        << "a link is not listed";
    struct Trick {
        const char* target;
        int status;
    };
    const Trick tricks[] = {
        {"/recordings/../secret.csv", 404},
        {"/recordings/%2e%2e/secret.csv", 404},
        {"/recordings/..%2Fsecret.csv", 404},
        {"/recordings/..%2fsecret.csv", 404},
        {"/recordings/%2E%2E%2Fsecret.csv", 404},
        {"/recordings//etc/passwd", 404},
        {"/recordings/link.csv", 404},
        {"/recordings/sub/inner.csv", 404},
        {"/recordings/sub", 404},
        {"/recordings/", 404},
        {"/recordings/2026-12-23_14-45-00.csv%00.txt", 400},
        {"/recordings/2026-12-23_14-45-00.csv/", 404},
        {"/recordings/./2026-12-23_14-45-00.csv", 404},
        {"/../secret.csv", 404},
    };
    for (const Trick& t : tricks) {
        auto reply = get(port, t.target);
        EXPECT_EQ(reply.status, t.status) << t.target;
        EXPECT_EQ(reply.body.find("not for the web"), std::string::npos) << t.target;
    }
    auto nul =
        testing::roundTrip(port, std::string("GET /recordings/x\0.csv HTTP/1.1\r\n\r\n", 35));
    EXPECT_EQ(nul.status, 400);
}

TEST_F(WebServer, AskedForAToken) {
    const std::string token = "0123456789abcdef0123";
    const std::string tokenFile = dir.file("token");
    writeBytes(tokenFile, token + "\n");
    std::filesystem::permissions(
        tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    start({}, "127.0.0.1", tokenFile);
    struct Case {
        const char* what;
        std::string target;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"none", "/api/station", "", 401},
        {"none, unknown path", "/nothing", "", 401},
        {"none, a recording", "/recordings/2026-12-23_14-45-00.csv", "", 401},
        {"bearer", "/api/station", "Authorization: Bearer " + token + "\r\n", 200},
        {"wrong bearer", "/api/station", "Authorization: Bearer " + token + "x\r\n", 401},
        {"short bearer", "/api/station", "Authorization: Bearer " + token.substr(1) + "\r\n", 401},
        {"basic", "/api/station", "Authorization: Basic " + token + "\r\n", 401},
        {"query", "/?token=" + token, "", 200},
        {"query on the event stream", "/metrics?x=1&token=" + token, "", 200},
        {"wrong query", "/?token=" + token.substr(0, 19) + "X", "", 401},
        {"empty query", "/?token=", "", 401},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(port, c.target, c.headers).status, c.status) << c.what;
}

TEST(WebServerStart, RefusesOtherAddressesWithoutAGoodToken) {
    TempDir dir;
    StationFeed feed{"st1", "v"};
    auto problemOf = [&](const std::string& host, const std::string& tokenFile) {
        WebOptions options;
        options.address.host = host;
        options.tokenFile = tokenFile;
        options.recordingsFolder = dir.path().string();
        return StationWeb(feed, std::move(options)).problem();
    };
    EXPECT_NE(problemOf("0.0.0.0", ""), "");
    const std::string open = dir.file("open");
    writeBytes(open, "0123456789abcdef0123\n");
    std::filesystem::permissions(open, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::others_read);
    EXPECT_NE(problemOf("0.0.0.0", open).find("chmod 600"), std::string::npos);
    EXPECT_NE(problemOf("127.0.0.1", dir.file("missing")), "");
    const std::string good = dir.file("good");
    writeBytes(good, "# the page's token\nhttp_token=0123456789abcdef0123\n");
    std::filesystem::permissions(
        good, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(problemOf("0.0.0.0", good), "");
    const std::string shortToken = dir.file("short");
    writeBytes(shortToken, "guess\n");
    std::filesystem::permissions(shortToken, std::filesystem::perms::owner_read);
    EXPECT_NE(problemOf("127.0.0.1", shortToken), "");
}

TEST_F(WebServer, RefusesHugeHeadsAndBodies) {
    start();
    auto huge =
        testing::roundTrip(port, "GET / HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge.status, 413);
    auto body = testing::roundTrip(
        port, "GET / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
    EXPECT_EQ(body.status, 413);
    EXPECT_EQ(get(port, "/api/station").status, 200) << "the server goes on";
}

TEST_F(WebServer, AnswersPipelinedRequestsInOrder) {
    start();
    std::string requests;
    for (int i = 0; i < 2000; ++i)
        requests +=
            std::string("GET ") + (i % 2 ? "/api/station" : "/nothing") + " HTTP/1.1\r\n\r\n";
    requests += "GET /api/station HTTP/1.1\r\nConnection: close\r\n\r\n";
    int fd = testing::connectLocal(port);
    std::thread sender([&] { testing::sendAll(fd, requests); });
    const std::string answers = testing::readAll(fd);
    sender.join();
    ::close(fd);
    std::vector<int> statuses;
    for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(std::stoi(answers.substr(at + 9, 3)));
    ASSERT_EQ(statuses.size(), 2001u);
    for (std::size_t i = 0; i < statuses.size(); ++i)
        ASSERT_EQ(statuses[i], i % 2 || i == 2000 ? 200 : 404) << i;
}

TEST_F(WebServer, IdleConnectionsMakeRoomForARealRequest) {
    // Each idle connection costs the test a descriptor and the server one.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t idle = std::min<std::size_t>(1000, (limit.rlim_cur - 64) / 2);
    ServerLimits limits;
    limits.maxConnections = std::min<std::size_t>(512, idle / 2);
    start(limits);
    std::vector<int> fds;
    for (std::size_t i = 0; i < idle; ++i) fds.push_back(testing::connectLocal(port));
    auto reply = get(port, "/api/station");
    EXPECT_EQ(reply.status, 200);
    EXPECT_LE(web->counters().open, limits.maxConnections);
    EXPECT_GT(web->counters().evicted, 0u);
    for (int fd : fds) ::close(fd);
}

TEST_F(WebServer, ASlowRequestIsCutOffWhileOthersAreServed) {
    ServerLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(500);
    start(limits);
    int slow = testing::connectLocal(port);
    const auto begun = std::chrono::steady_clock::now();
    testing::sendAll(slow, "GET /api/st");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(get(port, "/api/station").status, 200) << "served while the slow one waits";
    testing::sendAll(slow, "a");
    auto reply = testing::parseReply(testing::readAll(slow));
    ::close(slow);
    EXPECT_EQ(reply.status, 408);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
}

TEST_F(WebServer, EventClientsHearEachIntervalUpToTheirLimit) {
    ServerLimits limits;
    limits.maxEventClients = 2;
    start(limits);
    auto open = [&] {
        int fd = testing::connectLocal(port);
        testing::sendAll(fd, "GET /events HTTP/1.1\r\n\r\n");
        return fd;
    };
    int first = open();
    int second = open();
    // Both are in once each has its head.
    for (int fd : {first, second}) {
        char buffer[512];
        ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    }
    EXPECT_EQ(get(port, "/events").status, 429);
    feed.runStarted("SIM600R", 1000, 0);
    feed.interval(message(1));
    for (int fd : {first, second}) {
        std::string text;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.find("event: interval") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_NE(text.find("event: interval\ndata: " + publishing::toJson(message(1)) + "\n\n"),
                  std::string::npos)
            << text;
        ::close(fd);
    }
}

}  // namespace
}  // namespace vadrel::web
