// SPDX-License-Identifier: GPL-3.0-or-later
// The line protocol of one interval, and what a write URL becomes.
#include <gtest/gtest.h>

#include <cmath>

#include "publishing/influx_sink.h"

namespace vadrel::publishing {
namespace {

IntervalMessage example() {
    IntervalMessage m;
    m.station = "st1";
    m.tube = "J305";
    m.pulses = 12;
    m.total = 57;
    m.intervalMs = 21500;
    m.cpm = 33.49;
    m.usvH = 0.218;
    m.usvHLow = 0.11;
    m.usvHHigh = 0.38;
    m.endUnixMs = 1798218958501;
    return m;
}

TEST(InfluxLine, OnePointPerIntervalAtItsEndInMilliseconds) {
    EXPECT_EQ(influxLine(example()),
              "radiation,station=st1,tube=J305 "
              "pulses=12i,total=57i,interval_ms=21500i,cpm=33.49,usv_h=0.218,"
              "usv_h_low=0.11,usv_h_high=0.38 1798218958501");
}

TEST(InfluxLine, TagsAreEscapedAndWhatTheProtocolCannotSayIsLeftOut) {
    struct Case {
        const char* what;
        std::string station;
        std::string tube;
        double usvHLow;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"comma, space and equals sign", "a,b c=d", "SBM 20", 0.11,
         "radiation,station=a\\,b\\ c\\=d,tube=SBM\\ 20 pulses="},
        {"a line break would end the point", "st\n1", "J305", 0.11,
         "radiation,station=st_1,tube=J305 pulses="},
        {"an empty tag has no form", "st1", "", 0.11, "radiation,station=st1 pulses="},
    };
    for (const auto& c : cases) {
        IntervalMessage m = example();
        m.station = c.station;
        m.tube = c.tube;
        EXPECT_EQ(influxLine(m).rfind(c.expectedStart, 0), 0u) << c.what << ": " << influxLine(m);
    }
    IntervalMessage m = example();
    m.usvHHigh = std::nan("");
    EXPECT_EQ(influxLine(m).find("usv_h_high"), std::string::npos) << "no NaN field";
    EXPECT_NE(influxLine(m).find("usv_h_low=0.11 1798218958501"), std::string::npos);
}

TEST(InfluxWriteUrl, TheApiFollowsThePathAndPrecisionIsMilliseconds) {
    struct Case {
        const char* url;
        bool ok;
        InfluxApi api;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8086/write?db=radiation", true, InfluxApi::v1,
         "http://127.0.0.1:8086/write?db=radiation&precision=ms"},
        {"https://h/api/v2/write?org=o&bucket=b", true, InfluxApi::v2,
         "https://h/api/v2/write?org=o&bucket=b&precision=ms"},
        {"http://h/write?precision=s&db=x", true, InfluxApi::v1,
         "http://h/write?db=x&precision=ms"},
        {"http://h:8428/write", true, InfluxApi::v1, "http://h:8428/write?precision=ms"},
        {"ftp://h/write", false, InfluxApi::v1, ""},
        {"http://h/query?db=x", false, InfluxApi::v1, ""},
    };
    for (const auto& c : cases) {
        InfluxUrl url = parseInfluxWriteUrl(c.url);
        EXPECT_EQ(url.ok, c.ok) << c.url << ": " << url.problem;
        if (!c.ok) {
            EXPECT_FALSE(url.problem.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(url.api, c.api) << c.url;
        EXPECT_EQ(url.url, c.expected);
    }
}

}  // namespace
}  // namespace vadrel::publishing
