// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include "platform/ascii.h"

namespace vadrel::app {

std::vector<CommandLineAction> parseCommandLine(const std::vector<std::string>& args) {
    std::vector<CommandLineAction> actions;
    for (const std::string& arg : args) {
        std::string s = asciiUpper(arg);
        const bool isSwitch = (!s.empty() && s[0] == '/') || (s.size() >= 2 && s[0] == '-');
        if (!isSwitch) continue;
        std::string value;
        const bool hasValue = s.find('=') != std::string::npos;
        if (const size_t eq = s.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            s = s.substr(1, eq - 1);  // the name between the switch character and "="
        }
        if (s.size() >= 4 && s.compare(1, 3, "COM") == 0) {
            if (s.size() >= 5 && s[4] >= '1' && s[4] <= '9')
                actions.push_back({CommandLineAction::Kind::setPortText, std::string(1, s[4])});
        } else if (s == "PORT") {
            actions.push_back({CommandLineAction::Kind::setPortText, value});
        } else if (s == "DATA") {
            actions.push_back({CommandLineAction::Kind::loadDataFile, value});
        } else if (s == "INTERVAL") {
            actions.push_back({CommandLineAction::Kind::setInterval, value});
        } else if (!hasValue && s.substr(1) == "NOLOG") {
            actions.push_back({CommandLineAction::Kind::noLog, {}});
        } else if (!hasValue && s.substr(1) == "NOREC") {
            actions.push_back({CommandLineAction::Kind::noRecording, {}});
        }
    }
    return actions;
}

namespace {
// "--name" in any case, as the switches are.
bool isOption(std::string_view arg, std::string_view name) {
    if (arg.size() != name.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        char c = arg[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}
}  // namespace

bool headlessRequested(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (isOption(arg, "--headless")) return true;
    return false;
}

std::string usageText() {
    return "Usage: vadrel-terminal [/COM<n>] [/PORT=<port>] [/DATA=<file>] "
           "[/INTERVAL=<ms>]\n"
           "                      [/NOLOG] [/NOREC]\n"
           "       vadrel-terminal --headless [/PORT=<port>] [/INTERVAL=<ms>] [/NOLOG] "
           "[/NOREC]\n"
           "                      [/MQTT=<url>] [/STATION=<id>] [/INFLUX=<url>]\n"
           "                      [/HTTP=<address>:<port> [/HTTP_TOKEN=<file>]]\n"
           "       vadrel-terminal --list-ports | --help | --version\n"
           "\n"
           "  /COM<n>        open port n (1-9), that is /dev/ttyS<n-1>\n"
           "  /PORT=<port>   the COM-Port field's text: a number, a device path such as\n"
           "                 /dev/ttyUSB0, or SIM, SIM<pulses per minute>, SIM<rate>R for\n"
           "                 the simulated counter tube (R: regular spacing)\n"
           "  /DATA=<file>   chart the values of a data file\n"
           "  /INTERVAL=<ms> the measuring interval in milliseconds\n"
           "  /NOLOG         no pulse lines and no bar growth (\"Log\" unchecked)\n"
           "  /NOREC         do not record the runs to\n"
           "                 $XDG_DATA_HOME/vadrel-terminal/recordings\n"
           "  /MQTT=<url>    with --headless: publish every interval to this MQTT broker\n"
           "                 (mqtt://host[:port] or mqtts://host[:port]; empty: off)\n"
           "  /STATION=<id>  with --headless: the station's id in the topics\n"
           "                 (default: the host name)\n"
           "  /INFLUX=<url>  with --headless: write every interval to this InfluxDB or\n"
           "                 VictoriaMetrics write URL (.../write?db=... or\n"
           "                 .../api/v2/write?org=...&bucket=...; empty: off)\n"
           "  /HTTP=<address>:<port>\n"
           "                 with --headless: serve the station's read-only web page, its\n"
           "                 API and /metrics there (for example 127.0.0.1:8090)\n"
           "  /HTTP_TOKEN=<file>\n"
           "                 the access token that every request must bring (a file only\n"
           "                 its owner may read); needed on any address but 127.0.0.1\n"
           "  --headless     measure without a window: the log on standard output, until\n"
           "                 SIGTERM, SIGINT or SIGHUP\n"
           "  --list-ports   list the serial ports: driver, how CTS is counted, or why\n"
           "                 a port is refused\n"
           "  --help         this text\n"
           "  --version      the program's version\n"
           "\n"
           "Switches may start with \"/\" or \"-\" and ignore case.\n";
}

std::string informationRequest(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (isOption(arg, "--version")) return "Vadrel Terminal 1.0\n";
        if (isOption(arg, "--help")) return usageText();
    }
    return {};
}

bool portListRequested(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (isOption(arg, "--list-ports")) return true;
    return false;
}

}  // namespace vadrel::app
