// SPDX-License-Identifier: GPL-3.0-or-later
// The station feed keeps the current run's intervals as they were sent, and /metrics says what
// it holds in a form that Prometheus's own checker accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "web/access_token.h"
#include "web/metrics.h"
#include "web/station_feed.h"

namespace vadrel::web {
namespace {

publishing::IntervalMessage message(int64_t row, const std::string& tube = "SBM-20") {
    publishing::IntervalMessage m;
    m.station = "st1";
    m.run = "run-a";
    m.row = row;
    m.startUnixMs = 1000 * row;
    m.endUnixMs = 1000 * row + 1000;
    m.intervalMs = 1000;
    m.pulses = static_cast<int32_t>(row);
    m.total = row * (row + 1) / 2;
    m.cpm = 60.0 * static_cast<double>(row);
    m.usvH = m.cpm / 174;
    m.usvHLow = m.usvH / 2;
    m.usvHHigh = m.usvH * 2;
    m.tube = tube;
    m.cpmPerUsvH = tube == "SBM-20" ? 174 : 153.8;
    m.deadTimeUs = tube == "SBM-20" ? 190 : 0;
    m.alarm = row % 2 == 0;
    m.noPulses = row % 3 == 0;
    return m;
}

TEST(StationFeed, GivesBackEachIntervalAsItCame) {
    StationFeed feed("st1", "v");
    feed.runStarted("SIM", 1000, 5);
    std::vector<publishing::IntervalMessage> sent;
    for (int64_t row = 1; row <= 6; ++row) {
        // The tube changes during the run: older intervals keep theirs.
        sent.push_back(message(row, row <= 3 ? "SBM-20" : "J305"));
        feed.interval(sent.back());
    }
    EXPECT_EQ(feed.intervalsSince(INT64_MIN), sent);
    EXPECT_EQ(feed.intervalsSince(4000),
              std::vector<publishing::IntervalMessage>(sent.begin() + 3, sent.end()));
    EXPECT_EQ(feed.newest(), sent.back());
    EXPECT_EQ(feed.intervalsSince(2000, 2),
              std::vector<publishing::IntervalMessage>(sent.begin() + 1, sent.begin() + 3))
        << "an answer with a limit starts at the oldest";

    feed.runStarted("SIM", 1000, 10);
    EXPECT_TRUE(feed.intervalsSince(INT64_MIN).empty()) << "a new run starts empty";
    EXPECT_FALSE(feed.newest());
}

TEST(StationFeed, KeepsTheNewestUpToItsLimit) {
    StationFeed feed("st1", "v", 4);
    for (int64_t row = 1; row <= 10; ++row) feed.interval(message(row));
    auto kept = feed.intervalsSince(INT64_MIN);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.front(), message(7));
    EXPECT_EQ(kept.back(), message(10));
}

// promtool from Debian's prometheus package checks the text as a scraper reads it.
std::string promtoolVerdict(const std::string& text) {
    vadrel::testing::TempDir dir;
    const std::string file = dir.file("metrics.txt");
    vadrel::testing::writeBytes(file, text);
    const std::string command = "promtool check metrics < " + file + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    int status = pipe ? ::pclose(pipe) : -1;
    return status == 0 ? std::string() : (out.empty() ? "promtool failed" : out);
}

TEST(Metrics, PassPrometheusCheckInEveryState) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    StationInfo info;
    info.station = "st1";
    info.intervalMs = 1000;
    struct Case {
        const char* what;
        StationInfo info;
        std::optional<publishing::IntervalMessage> newest;
    };
    StationInfo odd = info;
    odd.station = "a \"quoted\" \\ name\nwith a line";
    odd.recordingOk = false;
    odd.backlogs = {{"mqtt", 12}, {"influx", 0}};
    const Case cases[] = {
        {"before the first interval", info, std::nullopt},
        {"an interval", info, message(2)},
        {"texts that need escaping and sinks", odd, message(3)},
    };
    for (const Case& c : cases) {
        const std::string text = metricsText(c.info, c.newest);
        EXPECT_EQ(promtoolVerdict(text), "") << c.what << "\n" << text;
    }
    const std::string text = metricsText(odd, message(3));
    EXPECT_NE(
        text.find("vadrel_publish_backlog_intervals{station=\"a \\\"quoted\\\" \\\\ name\\nwith a "
                  "line\",tube=\"SBM-20\",sink=\"mqtt\"} 12\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("vadrel_recording_ok{"), std::string::npos);
    EXPECT_NE(text.find("} 0\n# HELP vadrel_no_pulses"), std::string::npos) << "row 3: no alarm";
}

TEST(AccessToken, ComparesWholeTokens) {
    struct Case {
        const char* given;
        const char* expected;
        bool same;
    };
    const Case cases[] = {
        {"abcdef", "abcdef", true},   {"abcdeg", "abcdef", false}, {"abcde", "abcdef", false},
        {"abcdefg", "abcdef", false}, {"", "abcdef", false},       {"", "", false},
        {"bbcdef", "abcdef", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameToken(c.given, c.expected), c.same) << c.given;
}

}  // namespace
}  // namespace vadrel::web
