// SPDX-License-Identifier: GPL-3.0-or-later
// CPU cost of an idle simulated tube with a wait pending, as during a run without pulses.
// Usage: serial_idle [seconds]   (default 10)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "serial/simulated_tube.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void measure(const char* spec, bool rts, double seconds) {
    using namespace vadrel::serial;
    const auto port = std::make_shared<SimulatedTube>(*parseSimSpec(spec));
    SetCommMask(port, EV_CTS);
    if (rts) EscapeCommFunction(port, LineCommand::SETRTS);
    std::thread waiter([&] {
        CommEvent event;
        while (WaitCommEvent(port, event)) {
        }
    });
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = cpuSeconds() - before;
    CloseHandle(port);
    waiter.join();
    std::printf("serial_idle spec=%s rts=%d seconds=%.1f cpu_percent=%.3f produced=%llu\n", spec,
                rts ? 1 : 0, elapsed, 100.0 * used / elapsed,
                static_cast<unsigned long long>(port->pulsesProduced()));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    measure("SIM0", true, seconds);
    measure("SIM", false, seconds);
    return 0;
}
