// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line: port and data-file switches.
#include <string>
#include <string_view>
#include <vector>

namespace vadrel::app {

struct CommandLineAction {
    enum class Kind { setPortText, loadDataFile, setInterval, noLog, noRecording } kind;
    std::string value;
    bool operator==(const CommandLineAction&) const = default;
};

// The actions of the arguments (the program's name not included), in their order.
// Switches start with "/" or "-" and compare without regard to case; a value after "=" keeps its
// case. "/COM<d>" (d from 1 to 9; the switch character counts, so "/XCOM5=..." works too and
// "/COM=3" does not) sets the port text, "/PORT=<text>" sets it verbatim, "/DATA=<file>" loads
// a data file, "/INTERVAL=<ms>" sets the interval text, "/NOLOG" unchecks "Log", "/NOREC" turns
// the recording off. Everything else is ignored.
std::vector<CommandLineAction> parseCommandLine(const std::vector<std::string>& args);

// "--headless" among the arguments: a run without a window.
bool headlessRequested(const std::vector<std::string>& args);

// The summary of the switches that --help prints.
std::string usageText();

// "--help" or "--version" among the arguments: the text to print, else empty.
std::string informationRequest(const std::vector<std::string>& args);

// "--list-ports" among the arguments: print the port list and exit.
bool portListRequested(const std::vector<std::string>& args);

}  // namespace vadrel::app
