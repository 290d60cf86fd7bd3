// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/cts_method.h"

namespace vadrel::serial {
namespace {

constexpr CtsSourceRow kSources[] = {
    {
        .source = CtsSource::waitAndCount,
        .name = "wait and counter",
        .text = "Treiber zählt",
        .waits = true,
        .counts = true,
        .noCounter = CtsSource::waitAndLevel,
        .noWait = CtsSource::sampleCount,
        .instead = "the kernel's wait and counter are used",
        .note = "",
        .explanation = " zählt jede CTS-Änderung: genau.",
    },
    {
        .source = CtsSource::waitAndLevel,
        .name = "wait, then the level read after each wake",
        .text = "Treiber meldet",
        .waits = true,
        .counts = false,
        .noCounter = CtsSource::waitAndLevel,
        .noWait = CtsSource::sampleLevel,
        .instead = "the CTS level is read after each wake",
        .note = "keeps no CTS count; the level is read after each wake",
        .explanation = " meldet jede CTS-Änderung, zählt aber nicht: nach jeder Meldung wird der "
                       "Pegel gelesen. Mehr als zwei Änderungen vor einer Meldung gehen verloren.",
    },
    {
        .source = CtsSource::sampleCount,
        .name = "counter sampled at 1 kHz",
        .text = "Abtastung 1 kHz",
        .waits = false,
        .counts = true,
        .noCounter = CtsSource::sampleLevel,
        .noWait = CtsSource::sampleCount,
        .instead = "its counter is read every millisecond",
        .note = "cannot wait for CTS changes; its counter is read every millisecond",
        .explanation = " kann nicht auf Änderungen warten: sein Zähler wird jede Millisekunde "
                       "gelesen; keine Änderung geht verloren.",
    },
    {
        .source = CtsSource::sampleLevel,
        .name = "level sampled at 1 kHz",
        .text = "Abtastung 1 kHz",
        .waits = false,
        .counts = false,
        .noCounter = CtsSource::sampleLevel,
        .noWait = CtsSource::sampleLevel,
        .instead = "CTS is sampled every millisecond",
        .note = "cannot wait for CTS changes or count them; CTS is sampled every millisecond, "
                "shorter pulses may be missed",
        .explanation = " meldet CTS-Änderungen nicht: der Pegel wird jede Millisekunde gelesen, "
                       "kürzere Impulse als 1 ms können fehlen.",
    },
    {
        .source = CtsSource::none,
        .name = "no CTS",
        .text = "kein CTS",
        .waits = false,
        .counts = false,
        .noCounter = CtsSource::none,
        .noWait = CtsSource::none,
        .instead = "nothing is counted",
        .note = "reports no CTS changes; nothing can be counted on this port",
        .explanation = " meldet CTS nicht: an diesem Port kann nichts gezählt werden.",
    },
};

struct DriverEntry {
    std::string_view name;
    CtsSource source;
    int latencyMs;
    bool checkCounter;  // no counter in today's kernels; one that answers later is taken
};

// What each driver does with CTS (the kernel's serial core and its USB drivers):
// - serial_core ports (8250/16550 and kin) wake a wait and count every change; with CLOCAL the
//   8250 counts only once a wait has turned its modem-status interrupt on.
// - ftdi_sio counts every difference between two status packets of the adapter, which come at
//   least once per latency period (16 ms unless changed): two changes between two packets
//   cancel out.
// - pl2303 and ch341 wake a wait but answer no counter (TIOCGICOUNT: ENOTTY).
// - cp210x cannot wait (ENOTTY) and answers the counter with a CTS count that never moves.
// - cdc-acm wakes a wait only for DSR, DCD and RI, its counter stays 0 and CTS always reads set.
constexpr DriverEntry kDrivers[] = {
    {"serial8250", CtsSource::waitAndCount, 0, false},
    {"serial", CtsSource::waitAndCount, 0, false},
    {"dw-apb-uart", CtsSource::waitAndCount, 0, false},
    {"of_serial", CtsSource::waitAndCount, 0, false},
    {"ftdi_sio", CtsSource::waitAndCount, 16, false},
    {"pl2303", CtsSource::waitAndLevel, 0, true},
    {"ch341", CtsSource::waitAndLevel, 0, true},
    {"ch341-uart", CtsSource::waitAndLevel, 0, true},
    {"cp210x", CtsSource::sampleLevel, 0, true},
    {"cdc_acm", CtsSource::none, 0, false},
};

}  // namespace

const CtsSourceRow& ctsSourceRow(CtsSource source) {
    for (const CtsSourceRow& row : kSources)
        if (row.source == source) return row;
    return kSources[0];
}

CtsMethod ctsMethodForDriver(std::string_view driver) {
    CtsMethod method;
    method.driver = std::string(driver);
    for (const DriverEntry& entry : kDrivers) {
        if (entry.name == driver) {
            method.source = entry.source;
            method.latencyMs = entry.latencyMs;
            method.known = true;
            method.checking = entry.checkCounter;
            return method;
        }
    }
    // The PCI and platform variants of the 8250 driver ("8250_pci", "8250_lpss", ...).
    method.known = driver.substr(0, 4) == "8250";
    method.checking = !method.known;
    return method;
}

std::string ctsMethodText(const CtsMethod& method) {
    if (method.checking && !method.known) return "wird geprüft";
    if (method.source == CtsSource::waitAndCount && method.latencyMs > 0)
        return "Latenz " + std::to_string(method.latencyMs) + " ms";
    return ctsSourceRow(method.source).text;
}

std::string ctsMethodListText(const CtsMethod& method) {
    if (method.checking && !method.known) return "unbekannt (wird beim Öffnen geprüft)";
    return ctsMethodText(method);
}

std::string ctsMethodExplanation(const CtsMethod& method) {
    if (method.driver.empty() && !method.checking) return "Jede CTS-Änderung wird gezählt.";
    const std::string driver =
        method.driver.empty() ? std::string("Der Treiber") : "Der Treiber " + method.driver;
    if (method.checking && !method.known)
        return driver + " ist unbekannt: ob er CTS-Änderungen meldet und zählt, wird geprüft, " +
               "sobald der geöffnete Port zählt. Bis dahin werden Zähler und Pegel gelesen.";
    const std::string found =
        method.known ? std::string() : " (Treiber unbekannt: so beim Zählen festgestellt)";
    if (method.source == CtsSource::waitAndCount && method.latencyMs > 0) {
        const std::string latency = std::to_string(method.latencyMs);
        return driver + " zählt jede CTS-Änderung, die der Adapter meldet; der Adapter meldet " +
               "den Leitungszustand aber nur etwa alle " + latency +
               " ms: zwei Änderungen in dieser Zeit heben sich auf, ein kürzerer Impuls kann " +
               "fehlen." +
               (method.latencyLowered
                    ? " Das Programm hat die Latenz beim Öffnen auf 1 ms gesenkt und stellt sie "
                      "beim Schließen zurück."
                    : " Kleiner wird die Latenz mit "
                      "/sys/bus/usb-serial/devices/<Port>/latency_timer (1 ms).") +
               found;
    }
    return driver + ctsSourceRow(method.source).explanation + found;
}

const char* ctsSourceName(CtsSource source) {
    return ctsSourceRow(source).name;
}

std::string latencyTimerPath(std::string_view ttyName) {
    return "/sys/bus/usb-serial/devices/" + std::string(ttyName) + "/latency_timer";
}

}  // namespace vadrel::serial
