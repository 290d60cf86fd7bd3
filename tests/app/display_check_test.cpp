// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vadrel::app {
namespace {

TEST(MissingDisplay, OnlyWhenThePlatformNeedsADisplayThatIsNotThere) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> argv;
        bool missing;
    };
    const Case cases[] = {
        {"nothing set", {}, {"vadrel-terminal"}, true},
        {"empty DISPLAY", {{"DISPLAY", ""}}, {"vadrel-terminal"}, true},
        {"X display", {{"DISPLAY", ":0"}}, {"vadrel-terminal"}, false},
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"vadrel-terminal"}, false},
        {"xcb without X", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, {"v"}, true},
        {"xcb with X", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, {"v"}, false},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {"v"}, false},
        {"offscreen with options", {{"QT_QPA_PLATFORM", "offscreen:size=800x600"}}, {"v"}, false},
        {"-platform offscreen", {}, {"v", "-platform", "offscreen"}, false},
        {"-platform xcb beats the variable",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         {"v", "-platform", "xcb"},
         true},
        {"-platform without a name", {}, {"v", "-platform"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = missingDisplay(c.argv, [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(!said.empty(), c.missing) << said;
        if (c.missing) {
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";
            EXPECT_NE(said.find("keine Anzeige"), std::string::npos);
            EXPECT_NE(said.find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vadrel::app
