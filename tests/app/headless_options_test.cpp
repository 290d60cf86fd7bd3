// SPDX-License-Identifier: GPL-3.0-or-later
// The headless recorder's switches: the known ones set their option, anything else is refused.
#include "app/headless_options.h"

#include <gtest/gtest.h>

namespace vadrel::app {
namespace {

TEST(HeadlessCommandLine, KnownSwitchesSetTheirOptionsInAnyCaseAndTheLastWins) {
    const HeadlessCommandLine parsed = parseHeadlessCommandLine(
        {"--headless", "/COM3", "-port=Sim600R", "/interval=1000", "-NoLog", "/NOREC"});
    EXPECT_FALSE(parsed.unknown);
    EXPECT_EQ(parsed.options.portText, "Sim600R");
    EXPECT_EQ(parsed.options.intervalText, "1000");
    EXPECT_FALSE(parsed.options.logChecked);
    EXPECT_FALSE(parsed.options.record);
    EXPECT_EQ(parseHeadlessCommandLine({"/PORT=/dev/ttyUSB0", "-com7"}).options.portText, "7");
    const HeadlessCommandLine defaults = parseHeadlessCommandLine({"--headless"});
    EXPECT_FALSE(defaults.unknown);
    EXPECT_EQ(defaults.options.intervalText, "21500");
    EXPECT_TRUE(defaults.options.record);
    EXPECT_FALSE(defaults.options.mqttUrl);
    const HeadlessCommandLine publishing =
        parseHeadlessCommandLine({"/mqtt=mqtts://Broker:8883", "-Station=Garten"});
    EXPECT_FALSE(publishing.unknown);
    EXPECT_EQ(publishing.options.mqttUrl, "mqtts://Broker:8883");
    EXPECT_EQ(publishing.options.station, "Garten");
    EXPECT_EQ(parseHeadlessCommandLine({"/MQTT="}).options.mqttUrl, "") << "empty: publishing off";
}

TEST(HeadlessCommandLine, AnythingElseIsRefusedByName) {
    // A typo, a window-only switch, a value where none belongs and a missing one, a bare word.
    for (const char* arg : {"/INTERVALL=1000", "/DATA=m.txt", "/NOLOG=1", "/PORT", "/MQTT", "/COM0",
                            "/COM12", "/XCOM5", "measure.txt", "-", "--list"}) {
        const HeadlessCommandLine parsed = parseHeadlessCommandLine({"--headless", arg, "/NOREC"});
        ASSERT_TRUE(parsed.unknown) << arg;
        EXPECT_EQ(*parsed.unknown, arg);
    }
}

// A switch is one row; the parser needs nothing else to know it.
TEST(HeadlessCommandLine, ARowOfItsOwnAddsASwitch) {
    std::vector<HeadlessSwitch> switches(headlessSwitches().begin(), headlessSwitches().end());
    switches.push_back({"LABEL", true, [](HeadlessOptions& o, const std::string& value) {
                            o.recordingFolder = value;
                        }});
    const HeadlessCommandLine parsed =
        parseHeadlessCommandLine({"/label=Garten", "/INTERVAL=500"}, switches);
    EXPECT_FALSE(parsed.unknown);
    EXPECT_EQ(parsed.options.recordingFolder, "Garten");
    EXPECT_TRUE(parseHeadlessCommandLine({"/label=Garten"}).unknown);
}

}  // namespace
}  // namespace vadrel::app
