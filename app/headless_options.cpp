// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_options.h"

#include <array>
#include <string_view>

#include "platform/ascii.h"

namespace vadrel::app {
namespace {

constexpr std::array kSwitches{
    HeadlessSwitch{"COM#", false,
                   [](HeadlessOptions& o, const std::string& digit) { o.portText = digit; }},
    HeadlessSwitch{"PORT", true,
                   [](HeadlessOptions& o, const std::string& value) { o.portText = value; }},
    HeadlessSwitch{"INTERVAL", true,
                   [](HeadlessOptions& o, const std::string& value) { o.intervalText = value; }},
    HeadlessSwitch{"NOLOG", false,
                   [](HeadlessOptions& o, const std::string&) { o.logChecked = false; }},
    HeadlessSwitch{"NOREC", false,
                   [](HeadlessOptions& o, const std::string&) { o.record = false; }},
    HeadlessSwitch{"MQTT", true,
                   [](HeadlessOptions& o, const std::string& value) { o.mqttUrl = value; }},
    HeadlessSwitch{"STATION", true,
                   [](HeadlessOptions& o, const std::string& value) { o.station = value; }},
    HeadlessSwitch{"INFLUX", true,
                   [](HeadlessOptions& o, const std::string& value) { o.influxUrl = value; }},
    HeadlessSwitch{"HTTP", true,
                   [](HeadlessOptions& o, const std::string& value) { o.webAddress = value; }},
    HeadlessSwitch{"HTTP_TOKEN", true,
                   [](HeadlessOptions& o, const std::string& value) { o.webTokenFile = value; }},
};

// The value of `name` (upper case, without the switch character) for `row`, or nullopt.
std::optional<std::string> matchName(std::string_view name, const HeadlessSwitch& row) {
    const std::string_view pattern = row.name;
    if (pattern.ends_with('#')) {
        const std::string_view stem = pattern.substr(0, pattern.size() - 1);
        if (name.size() != stem.size() + 1 || !name.starts_with(stem)) return std::nullopt;
        const char digit = name.back();
        if (digit < '1' || digit > '9') return std::nullopt;
        return std::string(1, digit);
    }
    if (name != pattern) return std::nullopt;
    return std::string();
}

}  // namespace

std::span<const HeadlessSwitch> headlessSwitches() {
    return kSwitches;
}

HeadlessCommandLine parseHeadlessCommandLine(const std::vector<std::string>& args,
                                             std::span<const HeadlessSwitch> switches) {
    HeadlessCommandLine result;
    for (const std::string& arg : args) {
        if (asciiUpper(arg) == "--HEADLESS") continue;
        const bool isSwitch = arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-');
        bool known = false;
        if (isSwitch) {
            const std::size_t eq = arg.find('=');
            const bool hasValue = eq != std::string::npos;
            const std::string name =
                asciiUpper(arg.substr(1, hasValue ? eq - 1 : std::string::npos));
            for (const HeadlessSwitch& row : switches) {
                if (row.takesValue != hasValue) continue;
                if (const auto matched = matchName(name, row)) {
                    row.apply(result.options, hasValue ? arg.substr(eq + 1) : *matched);
                    known = true;
                    break;
                }
            }
        }
        if (!known) {
            result.unknown = arg;
            break;
        }
    }
    return result;
}

}  // namespace vadrel::app
