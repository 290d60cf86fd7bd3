// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vadrel::app {
namespace {

using Kind = CommandLineAction::Kind;
using Actions = std::vector<CommandLineAction>;

struct Case {
    std::vector<std::string> args;
    Actions expected;
    friend void PrintTo(const Case& c, std::ostream* os) {
        for (const auto& a : c.args) *os << a << ' ';
    }
};

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, GivesTheActionsInOrder) {
    EXPECT_EQ(parseCommandLine(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineTest,
    ::testing::Values(
        Case{{"/COM3"}, {{Kind::setPortText, "3"}}}, Case{{"-com3"}, {{Kind::setPortText, "3"}}},
        Case{{"/XCOM5=anything"}, {{Kind::setPortText, "5"}}},
        Case{{"/COM12"}, {{Kind::setPortText, "1"}}}, Case{{"/COM=3"}, {}}, Case{{"/COM0"}, {}},
        Case{{"/COM"}, {}}, Case{{"/DATA"}, {}}, Case{{"-"}, {}}, Case{{"/"}, {}},
        Case{{"COM3"}, {}},
        Case{{"/COM3", "/com7"}, {{Kind::setPortText, "3"}, {Kind::setPortText, "7"}}},
        // The value keeps its case: Linux file names do.
        Case{{"/DATA=/home/u/M.txt"}, {{Kind::loadDataFile, "/home/u/M.txt"}}},
        Case{{"-data=c:\\meas.txt"}, {{Kind::loadDataFile, "c:\\meas.txt"}}},
        Case{{"/DATA="}, {{Kind::loadDataFile, ""}}},
        Case{{"/DATA=a=b"}, {{Kind::loadDataFile, "a=b"}}},
        Case{{"/data=m.txt", "/COM2"}, {{Kind::loadDataFile, "m.txt"}, {Kind::setPortText, "2"}}},
        Case{{"/PORT=/dev/ttyUSB0"}, {{Kind::setPortText, "/dev/ttyUSB0"}}},
        Case{{"-port=Sim600R"}, {{Kind::setPortText, "Sim600R"}}}, Case{{"/PORT"}, {}},
        Case{{"/=x"}, {}},
        // A value makes a switch of its own name: "/XNOLOG=1" is not "/NOLOG".
        Case{{"/XNOLOG=1", "-\x03NOREC=x"}, {}},
        Case{{"/NOREC", "-norec", "/NOREC=1", "/NORECX"},
             {{Kind::noRecording, {}}, {Kind::noRecording, {}}}},
        Case{{"/interval=1000", "-nolog", "/INTERVAL"},
             {{Kind::setInterval, "1000"}, {Kind::noLog, {}}}}));

TEST(InformationRequest, HelpAndVersionAnswerWithoutAWindow) {
    EXPECT_NE(informationRequest({"--help"}).find("/DATA="), std::string::npos);
    EXPECT_EQ(informationRequest({"/COM2", "--version"}), "Vadrel Terminal 1.0\n");
    EXPECT_EQ(informationRequest({"/COM2"}), "");
    // The double-dash options ignore case like every switch.
    EXPECT_EQ(informationRequest({"--VERSION"}), "Vadrel Terminal 1.0\n");
    EXPECT_NE(informationRequest({"--Help"}).find("/DATA="), std::string::npos);
    EXPECT_TRUE(headlessRequested({"--HEADLESS"}));
    EXPECT_TRUE(portListRequested({"--List-Ports"}));
    EXPECT_FALSE(headlessRequested({"--headlessx"}));
}

}  // namespace
}  // namespace vadrel::app
