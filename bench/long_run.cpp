// SPDX-License-Identifier: GPL-3.0-or-later
// A 30-day run at background rate pushed through the display's own handlers: 25 pulses a
// minute at random, a tick every 21,500 ms. Prints
//   long_run days=30 lines=L bars=B rss_mb=M peak_rss_mb=P seconds=S
// (--days N for another length; S is the benchmark's own time)
// With --png FILE it also saves a picture of the window at the end.
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "app/main_window.h"
#include "platform/clock.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"

namespace bench = vadrel::bench;

int main(int argc, char** argv) {
    const char* png = nullptr;
    int days = 30;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
        if (!std::strcmp(argv[i], "--days") && i + 1 < argc) days = std::atoi(argv[++i]);
    }
    const auto started = std::chrono::steady_clock::now();
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    vadrel::serial::SimOptions manual;
    manual.manual = true;
    bench::openPortsOnTube(manual, tube);
    // Without the recording: its writer syncs each row to the disk, which a year of ticks in a
    // minute would outrun (a real run gives it 21.5 s a row), so its queue would be measured
    // instead of the window. The web page's feed still hears every tick.
    auto options = bench::windowOptions("long_run");
    options.arguments.push_back("/NOREC");
    double clock = 46000.0;  // midnight, days since 1899-12-30
    // The web page's feed measures its intervals on the same simulated time.
    options.utcMs = [&clock] { return static_cast<int64_t>((clock - 25569.0) * 86400e3); };
    vadrel::app::TForm1 form(std::move(options));
    form.FormCreate();
    form.show();

    vadrel::setNowForTesting([&] { return clock; });
    // The statistics measure each interval's length on the same simulated time, so they hold
    // the last hour of ticks, as in a real run.
    form.statistics().statistics().setClock(
        [&] { return static_cast<int64_t>((clock - 46000.0) * 86400e9); });
    form.bLogCtl->click();
    form.run().timer()->stop();  // the ticks come from here, on simulated time

    auto& values = form.runContext().values;
    auto& measurement = form.run().measurement();
    constexpr double kIntervalDays = 21.5 / 86400;
    constexpr double kMeanGapDays = 60.0 / 25 / 86400;
    std::mt19937_64 random(7);
    std::exponential_distribution<double> gap(1 / kMeanGapDays);
    const double end = clock + days;
    double nextPulse = clock + gap(random);
    double nextTick = clock + kIntervalDays;
    int64_t stamp = 0;
    while (nextTick < end) {
        if (nextPulse < nextTick) {
            clock = nextPulse;
            stamp = static_cast<int64_t>((clock - 46000.0) * 86400e9);
            values.stampOdd = stamp;
            measurement.showEvent(vadrel::acquisition::wpPulse, ++values.pulseCount);
            values.stampEven = stamp + 200'000;
            measurement.showEvent(vadrel::acquisition::wpPulseEnd, 0);
            nextPulse += gap(random);
        } else {
            clock = nextTick;
            measurement.tick();
            nextTick += kIntervalDays;
            if (values.tickNo % 4000 == 0) QCoreApplication::processEvents();
        }
    }
    QCoreApplication::processEvents();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("long_run days=%d lines=%zu bars=%zu rss_mb=%.1f peak_rss_mb=%.1f seconds=%.1f\n",
                days, form.Memo1->count(), form.Chart1->count(), bench::residentMegabytes(),
                static_cast<double>(usage.ru_maxrss) * 1024 / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (png) {
        bench::runFor(0.1);  // let the coalesced repaints of the log and chart happen
        form.Chart1->replot();
        form.grab().save(png);
    }
    form.bLogCtl->click();
    vadrel::setNowForTesting({});
    return 0;
}
