// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The headless recorder's command line. Unlike the window, which ignores what it does not know
// (as its users are used to), an unattended recorder refuses an unknown switch: a typo such as
// "/INTERVALL=1000" would otherwise record for days at the default interval without a word.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vadrel::app {

struct HeadlessOptions {
    std::string portText = "1";
    std::string intervalText = "21500";
    bool logChecked = true;
    bool record = true;
    std::string recordingFolder;  // empty: the user's recordings folder
    std::optional<std::string> mqttUrl;  // /MQTT=, over the kept broker; empty text: off
    std::optional<std::string> station;  // /STATION=
    std::optional<std::string> influxUrl;  // /INFLUX=, over the kept write URL; empty text: off
    std::string webAddress;       // "<address>:<port>"; empty: no web page
    std::string webTokenFile;
};

// One switch the recorder knows. A new switch is one more row of headlessSwitches().
struct HeadlessSwitch {
    // Upper case, without the switch character; a trailing '#' stands for one digit 1-9, which
    // becomes the value ("COM#": /COM3).
    const char* name;
    bool takesValue;  // "/NAME=value"; without: "/NAME" alone
    void (*apply)(HeadlessOptions& options, const std::string& value);
};
std::span<const HeadlessSwitch> headlessSwitches();

struct HeadlessCommandLine {
    HeadlessOptions options;
    std::optional<std::string> unknown;  // the first argument that is no known switch
};

// Switches start with "/" or "-" and ignore case; values keep theirs. "--headless" itself is
// known. The last of a repeated switch wins.
HeadlessCommandLine parseHeadlessCommandLine(
    const std::vector<std::string>& args,
    std::span<const HeadlessSwitch> switches = headlessSwitches());

}  // namespace vadrel::app
