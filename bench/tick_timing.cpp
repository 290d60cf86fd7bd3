// SPDX-License-Identifier: GPL-3.0-or-later
// The interval timer's real ticks during a run on the simulated tube. Prints
//   tick_timing interval_ms=I ticks=N max_period_error_ms=E drift_ms=D
// E is the largest |period - interval| over the ticks, D the largest |tick n - (start + n x I)|.
// Options: --interval MS (21500), --ticks N (5), --coarse (Qt's default timer type, to compare).
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/bench_window.h"

namespace bench = vadrel::bench;

int main(int argc, char** argv) {
    int intervalMs = 21500;
    int ticks = 5;
    bool coarse = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) intervalMs = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc) ticks = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--coarse")) coarse = true;
    }
    if (intervalMs <= 0 || ticks <= 0) {
        std::fprintf(stderr, "tick_timing: --interval and --ticks need positive numbers\n");
        return 2;
    }
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    vadrel::serial::SimOptions options;
    options.ratePerMinute = 600;
    bench::openPortsOnTube(options, tube);
    vadrel::app::TForm1 form(bench::windowOptions("tick_timing"));
    form.FormCreate();
    form.show();
    form.eIntervall->setText(QString::number(intervalMs));
    if (coarse) form.run().timer()->setTimerType(Qt::CoarseTimer);

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> stamps;
    QObject::connect(form.run().timer(), &QTimer::timeout, [&] { stamps.push_back(Clock::now()); });
    const Clock::time_point begin = Clock::now();
    form.bLogCtl->click();
    bench::runUntil([&] { return static_cast<int>(stamps.size()) >= ticks; },
                    intervalMs / 1000.0 * (ticks + 2) + 10);
    form.bLogCtl->click();
    if (static_cast<int>(stamps.size()) < ticks) {
        std::fprintf(stderr, "tick_timing: only %zu of %d ticks came\n", stamps.size(), ticks);
        return 1;
    }

    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    double maxPeriodError = 0;
    double drift = 0;
    Clock::time_point previous = begin;
    for (int n = 1; n <= ticks; ++n) {
        const Clock::time_point at = stamps[static_cast<size_t>(n - 1)];
        maxPeriodError = std::max(maxPeriodError, std::abs(ms(at - previous) - intervalMs));
        drift = std::max(drift, std::abs(ms(at - begin) - static_cast<double>(intervalMs) * n));
        previous = at;
    }
    std::printf("tick_timing interval_ms=%d ticks=%d max_period_error_ms=%.3f drift_ms=%.3f%s\n",
                intervalMs, ticks, maxPeriodError, drift, coarse ? " timer=coarse" : "");
    return 0;
}
