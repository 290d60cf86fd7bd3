// SPDX-License-Identifier: GPL-3.0-or-later
// The headless station writing to a real VictoriaMetrics on 127.0.0.1 with /INFLUX: every row of
// the recording arrives as its point, also when the store is away for a while; a URL that is no
// write URL ends the program with 2.
#include <gtest/gtest.h>

#include "tests/app/headless_station.h"
#include "tests/publishing/stores.h"

namespace vadrel::testing {
namespace {

TEST(HeadlessSinks, EveryRowReachesVictoriaMetricsAlsoAfterAnOutage) {
    if (!publishing::testing::programExists("victoria-metrics"))
        GTEST_SKIP() << "victoria-metrics is not installed (scripts/setup)";
    publishing::testing::VictoriaMetrics store;
    ASSERT_TRUE(store.started());
    TempDir dir;
    const std::string home = dir.path().string();
    Station station(home, {"/PORT=SIM600R", "/INTERVAL=200", "/NOLOG", "/STATION=st1",
                           "/INFLUX=" + store.writeUrl() + "?db=radiation"});
    ASSERT_TRUE(eventually([&] { return rowsRecorded(home) >= 10; })) << station.err();
    store.stop();
    ASSERT_TRUE(eventually([&] {
        return station.err().find("InfluxDB: getrennt") != std::string::npos;
    })) << station.err();
    const std::size_t duringOutage = rowsRecorded(home) + 10;
    ASSERT_TRUE(eventually([&] { return rowsRecorded(home) >= duringOutage; }));
    store.start();
    ASSERT_TRUE(store.started());
    ASSERT_TRUE(eventually([&] {
        return station.err().find("InfluxDB: aufgeholt") != std::string::npos;
    })) << station.err();
    EXPECT_EQ(station.kill(SIGTERM), 0) << station.err();

    const auto files = recordings(home);
    ASSERT_EQ(files.size(), 1u);
    const auto rows = recording::readRecording(files[0]).rows;
    publishing::testing::Samples pulses;
    ASSERT_TRUE(eventually([&] {
        pulses = store.exported("pulses");
        return pulses.size() >= rows.size();
    })) << pulses.size()
        << " of " << rows.size();
    EXPECT_EQ(pulses.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(pulses[rows[i].endUnixMs], std::vector<double>{double(rows[i].pulses)})
            << "row " << i + 1;
}

TEST(HeadlessSinks, AnInfluxUrlThatIsNoWriteUrlEndsWithTwo) {
    TempDir dir;
    Station station(dir.path().string(),
                    {"/PORT=SIM600R", "/INFLUX=http://127.0.0.1:8086/query?db=x"});
    EXPECT_EQ(station.kill(0), 2);
    EXPECT_NE(station.err().find("/INFLUX"), std::string::npos) << station.err();
    EXPECT_NE(station.err().find("/write"), std::string::npos) << station.err();
}

}  // namespace
}  // namespace vadrel::testing
