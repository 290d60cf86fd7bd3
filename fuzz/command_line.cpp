// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the input is the argument vector, arguments separated by NUL bytes as the
// kernel hands them over. Each argument's action is checked against what its text says.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"

namespace {

using vadrel::app::CommandLineAction;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool isSwitch(std::string_view arg) {
    return (!arg.empty() && arg[0] == '/') || (arg.size() >= 2 && arg[0] == '-');
}

// The switch's name: between the switch character and the first "=", or the whole argument
// (switch character included) when there is no "=".
std::string_view nameOf(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    return eq == std::string_view::npos ? arg : arg.substr(1, eq - 1);
}

std::string_view valueOf(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    return eq == std::string_view::npos ? std::string_view{} : arg.substr(eq + 1);
}

// The "/COM<d>" form: the name's characters 2 to 4 are COM in any case.
bool isComName(std::string_view name) {
    return name.size() >= 4 && equalsIgnoringCase(name.substr(1, 3), "COM");
}

void checkOne(const std::string& arg, const std::vector<CommandLineAction>& actions) {
    if (actions.size() > 1) std::abort();
    if (!isSwitch(arg)) {
        if (!actions.empty()) std::abort();
        return;
    }
    const std::string_view name = nameOf(arg);
    const bool hasValue = arg.find('=') != std::string::npos;
    if (isComName(name)) {
        const bool digit = name.size() >= 5 && name[4] >= '1' && name[4] <= '9';
        if (actions.empty() != !digit) std::abort();
        if (digit && (actions[0].kind != CommandLineAction::Kind::setPortText ||
                      actions[0].value != std::string(1, name[4])))
            std::abort();
        return;
    }
    if (hasValue && equalsIgnoringCase(name, "PORT")) {
        if (actions.size() != 1 || actions[0].kind != CommandLineAction::Kind::setPortText ||
            actions[0].value != valueOf(arg))
            std::abort();
        return;
    }
    if (hasValue && equalsIgnoringCase(name, "DATA")) {
        if (actions.size() != 1 || actions[0].kind != CommandLineAction::Kind::loadDataFile ||
            actions[0].value != valueOf(arg))
            std::abort();
        return;
    }
    if (hasValue && equalsIgnoringCase(name, "INTERVAL")) {
        if (actions.size() != 1 || actions[0].kind != CommandLineAction::Kind::setInterval ||
            actions[0].value != valueOf(arg))
            std::abort();
        return;
    }
    // The switches without a value: the whole argument after its switch character.
    for (const auto& [word, kind] : {std::pair{"NOLOG", CommandLineAction::Kind::noLog},
                                     std::pair{"NOREC", CommandLineAction::Kind::noRecording}}) {
        if (!hasValue && equalsIgnoringCase(std::string_view(arg).substr(1), word)) {
            if (actions.size() != 1 || actions[0].kind != kind || !actions[0].value.empty())
                std::abort();
            return;
        }
    }
    if (!actions.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }

    // Each argument acts alone, and the whole line is the arguments' actions in their order.
    std::vector<CommandLineAction> joined;
    for (const std::string& arg : args) {
        const auto one = vadrel::app::parseCommandLine({arg});
        checkOne(arg, one);
        joined.insert(joined.end(), one.begin(), one.end());
    }
    if (vadrel::app::parseCommandLine(args) != joined) std::abort();

    // The first "--help" or "--version", in any case, decides; nothing else asks for information.
    const std::string info = vadrel::app::informationRequest(args);
    std::string_view first;
    for (const std::string& arg : args) {
        if (equalsIgnoringCase(arg, "--help") || equalsIgnoringCase(arg, "--version")) {
            first = arg;
            break;
        }
    }
    if (first.empty() != info.empty()) std::abort();
    if (equalsIgnoringCase(first, "--version") && info != "Vadrel Terminal 1.0\n") std::abort();
    if (equalsIgnoringCase(first, "--help") && !info.starts_with("Usage: ")) std::abort();
    return 0;
}
