// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain at speed: simulated tube -> watcher -> report -> display, "Log" checked, in an
// offscreen window. Prints
//   pulse_chain rate_hz=R seconds=S produced=P counted=C lines=L lag_p99_ms=Q max_lag_ms=M
//   report_cost_us=U
// (--no-log unchecks "Log") and, with --idle, the CPU share of a run without pulses:
//   idle_cpu_percent=X
#include <sys/resource.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/main_window.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"

namespace bench = vadrel::bench;

int main(int argc, char** argv) {
    double rateHz = 10000, seconds = 30;
    bool idle = false;
    bool logChecked = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) rateHz = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--idle")) idle = true;
        if (!std::strcmp(argv[i], "--no-log")) logChecked = false;
    }
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnRegularTube(idle ? 0 : rateHz, tube);
    vadrel::app::TForm1 form(bench::windowOptions("pulse_chain"));
    form.eIntervall->setText("1000");
    form.FormCreate();
    // The tube opens powered, as Linux opens a port; the run powers it from its start, and only
    // what it produces from then on is watched.
    vadrel::serial::EscapeCommFunction(tube, vadrel::serial::LineCommand::CLRRTS);
    form.cLog->setChecked(logChecked);
    form.show();
    auto& shared = form.runContext().values;

    if (idle) {
        form.bLogCtl->click();
        const double cpu0 = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        bench::runFor(seconds);
        const double cpu = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        form.bLogCtl->click();
        std::printf("idle_cpu_percent=%.3f\n", 100.0 * cpu / seconds);
        return 0;
    }

    const double windowCpu0 = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    form.bLogCtl->click();
    tube->resetLagStats();
    bench::runFor(seconds);
    form.cRTS->setChecked(false);  // the tube stops; what it produced must all be counted
    bench::runUntil(
        [&] {
            return static_cast<uint64_t>(shared.pulseCount.load()) >= bench::pulsesWatched(*tube);
        },
        10);
    const double windowCpu = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowCpu0;
    form.bLogCtl->click();

    const auto lag = tube->lagStats();
    const uint64_t produced = bench::pulsesWatched(*tube);
    const int counted = shared.pulseCount.load();
    std::printf(
        "pulse_chain rate_hz=%.0f seconds=%.0f produced=%llu counted=%d lines=%zu lag_p99_ms=%.3f "
        "max_lag_ms=%.3f\n",
        rateHz, seconds, static_cast<unsigned long long>(produced), counted, form.Memo1->count(),
        lag.p99Ns / 1e6, lag.maxNs / 1e6);
    std::printf("report_cost_us=%.2f\n", 1e6 * windowCpu / std::max<double>(1, 2.0 * counted));
    form.close();
    return 0;
}
