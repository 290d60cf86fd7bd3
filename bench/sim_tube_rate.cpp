// SPDX-License-Identifier: GPL-3.0-or-later
// How close to their due time the simulated tube stamps its edges at high rates, with a
// consumer that takes every change as the watcher does.
// Usage: sim_tube_rate [seconds]   (default 10)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "serial/simulated_tube.h"

namespace {

void measure(double ratePerSecond, bool regular, double seconds) {
    using namespace vadrel::serial;
    SimOptions options;
    options.ratePerMinute = ratePerSecond * 60;
    options.regular = regular;
    const auto port = std::make_shared<SimulatedTube>(options);
    SetCommMask(port, EV_CTS);
    std::atomic<uint64_t> delivered{0};
    std::thread consumer([&] {
        CommEvent event;
        while (WaitCommEvent(port, event))
            if (event.mask & EV_CTS) delivered.fetch_add(1, std::memory_order_relaxed);
    });
    EscapeCommFunction(port, LineCommand::SETRTS);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    EscapeCommFunction(port, LineCommand::CLRRTS);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CloseHandle(port);
    consumer.join();
    const LagStats lag = port->lagStats();
    std::printf(
        "sim_tube rate_hz=%.0f regular=%d seconds=%.1f produced=%llu delivered_edges=%llu "
        "lag_p99_ms=%.3f max_lag_ms=%.3f\n",
        ratePerSecond, regular ? 1 : 0, seconds,
        static_cast<unsigned long long>(port->pulsesProduced()),
        static_cast<unsigned long long>(delivered.load()), lag.p99Ns / 1e6, lag.maxNs / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    measure(1000, true, seconds);
    measure(10000, true, seconds);
    measure(10000, false, seconds);
    return 0;
}
