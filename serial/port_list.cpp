// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "serial/sysfs_tty.h"

namespace vadrel::serial {
namespace {

namespace fs = std::filesystem;

// The kinds of terminal listed, in this order.
constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

struct TtyKey {
    int family = -1;
    unsigned long number = 0;
};

// "ttyUSB12" -> family 1, number 12; family -1 for anything else.
TtyKey keyOf(const std::string& name) {
    for (int family = 0; family < 3; ++family) {
        const std::string prefix = kFamilies[family];
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        return {family, std::stoul(digits)};
    }
    return {};
}

bool readText(const fs::path& file, std::string& text) {
    std::ifstream in(file);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

PortEntry entryFor(const SystemRoots& roots, const std::string& portText,
                   const std::string& ttyName, const std::vector<std::string>& consoles,
                   bool consolesKnown) {
    const TtyInfo info = readTtyInfo(roots.sys, ttyName);
    PortEntry entry;
    entry.portText = portText;
    entry.ttyName = ttyName;
    entry.driver = info.driver;
    entry.product = info.product;
    entry.method = ctsMethodOf(info);
    if (!consolesKnown)
        entry.refusal = "/proc/consoles nicht lesbar: vielleicht eine Konsole";
    else if (std::find(consoles.begin(), consoles.end(), ttyName) != consoles.end())
        entry.refusal = "Systemkonsole";
    return entry;
}

// Columns are padded by characters, not bytes.
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string methodOrRefusal(const PortEntry& port) {
    return port.refusal.empty() ? ctsMethodListText(port.method) : "abgelehnt: " + port.refusal;
}

std::string driverShown(const PortEntry& port) {
    if (port.ttyName.empty() && port.driver.empty()) return "simuliert";
    return port.driver.empty() ? "?" : port.driver;
}

}  // namespace

bool readConsoleNames(const SystemRoots& roots, std::vector<std::string>& names) {
    names.clear();
    std::string text;
    const bool known = readText(fs::path(roots.proc) / "consoles", text);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) names.push_back(name);
    }
    if (readText(fs::path(roots.sys) / "class" / "tty" / "console" / "active", text)) {
        std::istringstream words(text);
        std::string name;
        while (words >> name) names.push_back(name);
    }
    return known;
}

std::vector<PortEntry> listPorts(const SystemRoots& roots) {
    std::vector<std::string> consoles;
    const bool consolesKnown = readConsoleNames(roots, consoles);

    std::vector<std::pair<TtyKey, std::string>> ttys;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", error)) {
        const std::string name = item.path().filename().string();
        const TtyKey key = keyOf(name);
        if (key.family < 0) continue;
        // The 8250 driver registers ports with no UART behind them (type 0, "unknown").
        if (key.family == 0 && readTtyInfo(roots.sys, name).uartType <= 0) continue;
        ttys.emplace_back(key, name);
    }
    std::sort(ttys.begin(), ttys.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.family, a.first.number) <
               std::pair(b.first.family, b.first.number);
    });

    std::vector<PortEntry> ports;
    for (const auto& [key, name] : ttys)
        ports.push_back(entryFor(roots, "/dev/" + name, name, consoles, consolesKnown));

    std::vector<std::string> stable;
    for (const auto& item : fs::directory_iterator(fs::path(roots.dev) / "serial" / "by-id", error))
        stable.push_back(item.path().filename().string());
    std::sort(stable.begin(), stable.end());
    for (const std::string& name : stable) {
        // To the link chain's end: a link to a link to the console is the console. Dangling
        // links and loops are left out.
        const fs::path target =
            fs::canonical(fs::path(roots.dev) / "serial" / "by-id" / name, error);
        if (error) continue;
        ports.push_back(entryFor(roots, "/dev/serial/by-id/" + name, target.filename().string(),
                                 consoles, consolesKnown));
    }

    PortEntry simulated;
    simulated.portText = "SIM";
    simulated.product = "simuliertes Zählrohr, 25 Impulse/min";
    ports.push_back(simulated);
    return ports;
}

std::string printableText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string portListText(const std::vector<PortEntry>& ports) {
    std::size_t widths[3] = {0, 0, 0};
    for (const PortEntry& port : ports) {
        widths[0] = std::max(widths[0], displayWidth(printableText(port.portText)));
        widths[1] = std::max(widths[1], displayWidth(printableText(driverShown(port))));
        widths[2] = std::max(widths[2], displayWidth(methodOrRefusal(port)));
    }
    std::string text;
    for (const PortEntry& port : ports) {
        const std::string columns[3] = {printableText(port.portText),
                                        printableText(driverShown(port)), methodOrRefusal(port)};
        std::string line;
        for (int i = 0; i < 3; ++i) {
            line += columns[i];
            if (i < 2 || !port.product.empty())
                line.append(widths[i] - displayWidth(columns[i]) + 2, ' ');
        }
        line += printableText(port.product);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string portEntryLabel(const PortEntry& port) {
    std::string label = port.portText + " – " + driverShown(port);
    if (!port.product.empty()) label += ", " + port.product;
    return printableText(label + " – " + methodOrRefusal(port));
}

std::string portKind(const PortEntry& port) {
    if (port.ttyName.empty()) return "simuliert";
    if (port.portText.rfind("/dev/serial/by-id/", 0) == 0) return "by-id";
    const TtyKey key = keyOf(port.ttyName);
    return key.family < 0 ? "andere" : kFamilies[key.family];
}

}  // namespace vadrel::serial
