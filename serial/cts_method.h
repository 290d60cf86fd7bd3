// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a port sees its CTS line: the source of its changes, chosen per kernel driver, and the
// texts that tell a user what that means for the count.
#include <string>
#include <string_view>

namespace vadrel::serial {

enum class CtsSource {
    waitAndCount,  // the driver wakes a wait at each change and counts every change: exact
    waitAndLevel,  // the driver wakes a wait but keeps no count: the level read after each wake
                   // tells one change (level moved) from two (level back where it was)
    sampleCount,   // the driver counts but cannot wait: its counter read every millisecond
    sampleLevel,   // the level read every millisecond: a pulse shorter than that may be missed
    none,          // the driver reports no CTS changes at all: nothing can be counted
};

// One row per source: everything that differs between them, so adding a source touches here.
struct CtsSourceRow {
    CtsSource source;
    const char* name;         // English, for the log: "wait and counter"
    const char* text;         // German, for a panel or a list: "Treiber zählt"
    bool waits;               // blocks in the kernel's wait for a change
    bool counts;              // reads the kernel's counter
    CtsSource noCounter;      // what takes over when the counter cannot be had
    CtsSource noWait;         // what takes over when the wait cannot be had
    const char* instead;      // English, how it works when it takes over: "CTS is sampled ..."
    const char* note;         // English, said once when the driver table chose it; empty: nothing
    const char* explanation;  // German, after "Der Treiber <name>"
};

const CtsSourceRow& ctsSourceRow(CtsSource source);

struct CtsMethod {
    CtsSource source = CtsSource::waitAndCount;
    std::string driver;  // the kernel driver's name; empty when there is none (simulated tube)
    int latencyMs = 0;   // the adapter's latency timer (ftdi_sio): line states come this late
    bool known = false;  // the driver is in the table; false: its behaviour is found by checking
    // The counter is still being checked (with a wait pending): an unknown driver's source, or
    // whether a table driver without a counter has gained one.
    bool checking = false;
    // The adapter's latency was lowered to 1 ms when the port opened; restored at close.
    bool latencyLowered = false;
    bool operator==(const CtsMethod&) const = default;
};

// The method the driver table gives for a driver name; an unknown driver gets the kernel's
// wait and counter, to be checked (known false, checking true).
CtsMethod ctsMethodForDriver(std::string_view driver);

// Short German text for a status bar panel: "Treiber zählt", "Treiber meldet",
// "Abtastung 1 kHz", "Latenz 16 ms", "kein CTS", "wird geprüft".
std::string ctsMethodText(const CtsMethod& method);
// The same for a port that is listed, not open: "unbekannt (wird beim Öffnen geprüft)" for a
// driver the table does not know.
std::string ctsMethodListText(const CtsMethod& method);
// One or two German sentences on what the method means for the count.
std::string ctsMethodExplanation(const CtsMethod& method);
// English words for the log: "wait and counter", "level sampled at 1 kHz", ...
const char* ctsSourceName(CtsSource source);

// Where an FTDI adapter's latency timer is set, for a terminal name such as "ttyUSB0".
std::string latencyTimerPath(std::string_view ttyName);

}  // namespace vadrel::serial
