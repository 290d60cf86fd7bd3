// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window benchmarks share: an offscreen window on a simulated tube, the event loop run
// as the program runs it, and the process's resident memory.
#include <time.h>
#include <unistd.h>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "serial/simulated_tube.h"

namespace vadrel::bench {

// Before the QApplication: an offscreen window, without the platform plugin's chatter.
inline void useOffscreenPlatform() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's kept settings: not the user's.
    static std::string config = "/tmp/vadrel-bench-config-XXXXXX";
    if (mkdtemp(config.data())) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
}

// Every port name opens a fresh simulated tube with `options`; `tube` is the latest one.
inline void openPortsOnTube(const serial::SimOptions& options,
                            std::shared_ptr<serial::SimulatedTube>& tube) {
    serial::setPortResolver([options, &tube](std::string_view) -> serial::PortHandle {
        tube = std::make_shared<serial::SimulatedTube>(options);
        return tube;
    });
}

// The same with a tube that pulses regularly, `pulsesPerSecond` of them (0: none).
inline void openPortsOnRegularTube(double pulsesPerSecond,
                                   std::shared_ptr<serial::SimulatedTube>& tube) {
    serial::SimOptions options;
    options.regular = true;
    options.ratePerMinute = pulsesPerSecond * 60;
    openPortsOnTube(options, tube);
}

// A window on port "SIM" without break pulse and with message boxes on standard error.
// The pulses the tube produced while a run watched its CTS line: every change it queued, the
// first one odd. A run raises RTS (powering the tube) before it watches CTS, as the original
// does, so a pulse in that gap is produced but never watched; counting it would make the chain
// look one short.
inline uint64_t pulsesWatched(const serial::SimulatedTube& tube) {
    return (tube.edgesQueued() + 1) / 2;
}

inline app::StartOptions windowOptions(const char* name) {
    app::StartOptions start;
    start.arguments = {"/PORT=SIM"};
    start.programPath = name;
    start.breakPulse = std::chrono::milliseconds(0);
    start.installMessageBoxes = false;
    return start;
}

// Runs the event loop as the program does: sleeping until something happens.
inline void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, checking every 10 ms, at most `seconds`.
template <typename Done>
void runUntil(Done done, double seconds) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(10);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
}

// CPU seconds of a clock such as CLOCK_THREAD_CPUTIME_ID.
inline double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace vadrel::bench
