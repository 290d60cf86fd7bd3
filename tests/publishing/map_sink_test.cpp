// SPDX-License-Identifier: GPL-3.0-or-later
// The radiation maps against fakes on 127.0.0.1 that record what they get: the requests as the
// services take them, one reading a minute at most, the backlog with its times, refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "delivery_loop.h"
#include "publishing/map_services.h"
#include "recording/recording_format.h"

namespace vadrel::publishing::testing {
namespace {

MapTiming quick(std::chrono::milliseconds gap = 300ms) {
    MapTiming timing;
    timing.minimumGap = gap;
    timing.firstRetry = 100ms;
    timing.longestRetry = 400ms;
    timing.refusedRetry = 5s;
    return timing;
}

// A whole second, so the readings' times are whole seconds too.
int64_t secondsAgo(int seconds) {
    return (nowMs() / 1000 - seconds) * 1000;
}

void expectNoSecret(const std::vector<std::string>& texts, const std::string& secret) {
    for (const auto& text : texts) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find(urlEncode(secret)), std::string::npos) << text;
    }
}

std::string queryValue(const std::string& target, const std::string& name) {
    auto at = target.find(name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 1;
    return target.substr(at, target.find('&', at) - at);
}

const char* kRadmonPassword = "p&ss=1";

RadmonSink radmon(const FakeService& service, MapTiming timing = quick()) {
    return RadmonSink(
        {.baseUrl = service.base() + "/", .user = "st one", .password = kRadmonPassword}, timing);
}

TEST(Radmon, TheBacklogGoesMinuteByMinuteWithItsTimesAndNeverFasterThanTheGap) {
    FakeService service;
    const int64_t last = secondsAgo(90);
    auto messages = intervals(180, 1000, last);
    RadmonSink sink = radmon(service);
    Progress progress;
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    EXPECT_TRUE(progress.problems.empty());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const int64_t end = last - static_cast<int64_t>(2 - i) * 60000;
        EXPECT_EQ(requests[i].method, "GET");
        // 60 one-second rows of 10, 11 and 12 pulses: 660 in the minute.
        EXPECT_EQ(requests[i].target,
                  "/radmon.php?function=submit&user=st%20one&password=p%26ss%3D1&value=660"
                  "&unit=CPM&datetime=" +
                      urlEncode(utcSeconds(end, ' ')));
        if (i > 0) {
            EXPECT_GE(requests[i].unixMs - requests[i - 1].unixMs, 250)
                << "the gap between requests";
        }
    }
    // The sink keeps the gap even when asked again at once.
    auto more = intervals(60, 1000, last + 60000);
    for (auto& m : more) m.row += 180;
    Progress again;
    EXPECT_EQ(deliverOnce(sink, more, again).acknowledged, 0u);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST(Radmon, AMinuteInProgressWaitsUntilItIsFull) {
    FakeService service;
    RadmonSink sink = radmon(service);
    auto messages = intervals(30, 1000, secondsAgo(0));
    Progress progress;
    Delivery delivery = deliverOnce(sink, messages, progress);
    EXPECT_EQ(delivery.acknowledged, 0u);
    EXPECT_EQ(delivery.problem, "");
    EXPECT_GT(delivery.retryAfter, 0ms);
    EXPECT_TRUE(service.requests().empty());
}

TEST(Radmon, ARefusalIsSaidWithTheAnswerHoldsTheSinkAndIsNotAskedAgainInALoop) {
    struct Case {
        int status;
        const char* answer;
    };
    const Case cases[] = {
        {401, "Incorrect login."}, {200, "Incorrect login."}, {403, "Forbidden for p&ss=1"}};
    FakeService service;
    std::size_t made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        service.answer(c.status, c.answer);
        RadmonSink sink = radmon(service);
        auto messages = intervals(60, 1000, secondsAgo(5));
        Progress progress;
        Delivery delivery = deliverOnce(sink, messages, progress);
        EXPECT_EQ(delivery.acknowledged, 0u) << "nothing is skipped";
        EXPECT_EQ(delivery.retryAfter, 5s);
        EXPECT_NE(delivery.problem.find("weist ab (HTTP " + std::to_string(c.status)),
                  std::string::npos)
            << delivery.problem;
        EXPECT_NE(delivery.problem.find(std::string(c.answer).substr(0, 9)), std::string::npos)
            << delivery.problem;
        deliverOnce(sink, messages, progress);
        EXPECT_EQ(service.requests().size(), ++made) << "asked once";
        expectNoSecret(progress.problems, kRadmonPassword);
    }
}

TEST(Radmon, AnOutageOfTheServiceLosesNoMinute) {
    FakeService service;
    service.answer(503, "Service Unavailable");
    const int64_t last = secondsAgo(70);
    auto messages = intervals(120, 1000, last);
    RadmonSink sink = radmon(service);
    Progress progress;
    Delivery failed = deliverOnce(sink, messages, progress);
    EXPECT_NE(failed.problem.find("HTTP 503"), std::string::npos) << failed.problem;
    EXPECT_EQ(failed.acknowledged, 0u);
    service.answer(200, "OK");
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(queryValue(requests[1].target, "datetime"), urlEncode(utcSeconds(last - 60000, ' ')));
    EXPECT_EQ(queryValue(requests[2].target, "datetime"), urlEncode(utcSeconds(last, ' ')));
    expectNoSecret(progress.problems, kRadmonPassword);
}

const char* kSafecastKey = "k/ey+1";

SafecastSink safecast(const FakeService& service, MapTiming timing = quick()) {
    return SafecastSink({.baseUrl = service.base(),
                         .apiKey = kSafecastKey,
                         .latitude = 52.52,
                         .longitude = 13.405,
                         .deviceId = "47"},
                        timing);
}

TEST(Safecast, AMeasurementIsPostedAsTheServiceTakesIt) {
    FakeService service;
    service.answer(201, "{\"id\":1}");
    const int64_t last = secondsAgo(3);
    auto messages = intervals(60, 1000, last);
    SafecastSink sink = safecast(service);
    Progress progress;
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/measurements.json?api_key=k%2Fey%2B1");
    EXPECT_EQ(requests[0].body,
              "{\"latitude\":52.52,\"longitude\":13.405,\"value\":660,\"unit\":\"cpm\","
              "\"captured_at\":\"" +
                  utcSeconds(last, 'T') + "\",\"device_id\":47}");
}

TEST(Safecast, ALongBacklogGoesInOrderAndCatchesUpInLongerReadings) {
    FakeService service;
    service.answer(201, "{}");
    // Two hours of 10 s rows; the last minute is over, so nothing waits for more rows.
    const int64_t last = secondsAgo(90);
    auto messages = intervals(720, 10000, last);
    SafecastSink sink = safecast(service, quick(10ms));
    Progress progress;
    ASSERT_TRUE(deliverAll(sink, messages, progress));
    auto requests = service.requests();
    EXPECT_LT(requests.size(), 60u) << "fewer readings than minutes, so it catches up";
    // The readings follow each other without a gap and add up to every pulse sent.
    int64_t previous = messages.front().startUnixMs;
    double pulses = 0;
    for (const auto& r : requests) {
        auto at = r.body.find("\"captured_at\":\"") + 15;
        int64_t captured = 0;
        ASSERT_TRUE(recording::parseIsoUtc(r.body.substr(at, 19) + ".000Z", captured)) << r.body;
        ASSERT_GT(captured, previous) << "in order";
        auto value = std::stod(r.body.substr(r.body.find("\"value\":") + 8));
        pulses += value * static_cast<double>(captured - previous) / 60000.0;
        previous = captured;
    }
    EXPECT_EQ(previous, last);
    EXPECT_NEAR(pulses, static_cast<double>(messages.back().total), 1.0);
    expectNoSecret(progress.problems, kSafecastKey);
}

TEST(Safecast, WithoutALocationNothingIsSent) {
    FakeService service;
    SafecastSettings settings;
    settings.baseUrl = service.base();
    settings.apiKey = kSafecastKey;
    SafecastSink sink(settings, quick());
    auto messages = intervals(60, 1000, secondsAgo(3));
    Progress progress;
    Delivery delivery = deliverOnce(sink, messages, progress);
    EXPECT_EQ(delivery.acknowledged, 0u);
    EXPECT_NE(delivery.problem.find("kein Standort"), std::string::npos) << delivery.problem;
    EXPECT_TRUE(service.requests().empty());
}

TEST(Gmcmap, OnlyTheNewestMinuteIsSentAndNoBacklog) {
    FakeService service;
    GmcmapSink sink({.baseUrl = service.base(), .accountId = "12345", .deviceId = "678"}, quick());
    EXPECT_FALSE(sink.takesBacklog());
    auto old = intervals(120, 1000, secondsAgo(600));
    Progress progress;
    EXPECT_EQ(deliverOnce(sink, old, progress).acknowledged, old.size())
        << "too old for a map without times";
    EXPECT_TRUE(service.requests().empty());

    auto live = intervals(90, 1000, secondsAgo(0));
    Progress liveProgress;
    EXPECT_EQ(deliverOnce(sink, live, liveProgress).acknowledged, live.size());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The last 60 rows: 660 pulses in the minute; 660 / 153.8 µSv/h per CPM.
    EXPECT_EQ(requests[0].target, "/log2.asp?AID=12345&GID=678&CPM=660&ACPM=660&uSV=4.291");
}

TEST(Gmcmap, LongIntervalsAreSentAsTheyComeNotHeldForAFullMinute) {
    FakeService service;
    GmcmapSink sink({.baseUrl = service.base(), .accountId = "1", .deviceId = "2"}, quick());
    // 21.5 s rows: the last minute holds the last two (12 and 10 pulses in 43 s).
    auto messages = intervals(4, 21500, secondsAgo(0));
    Progress progress;
    EXPECT_EQ(deliverOnce(sink, messages, progress).acknowledged, messages.size());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/log2.asp?AID=1&GID=2&CPM=31&ACPM=30.7&uSV=0.2");
}

}  // namespace
}  // namespace vadrel::publishing::testing
