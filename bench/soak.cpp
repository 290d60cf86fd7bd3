// SPDX-License-Identifier: GPL-3.0-or-later
// A long run through the whole chain, as the program runs unattended next to a counter: the
// simulated tube at a regular rate -> watcher -> report -> log and chart, "Log" checked, in an
// offscreen window. Prints
//   soak seconds=S rate_hz=R produced=P counted=C max_lag_ms=M rss_growth_mb=G lag_p99_ms=Q
//   log_growth_mb=L
// M is the largest stamp lag of the whole run; Q the 99th percentile of the worst 10 s. Standard
// error gets a progress line a minute, with the lag of that minute, and every 10 s whose largest
// lag is above 5 ms.
// G is the resident set's growth from the end of a warm-up to the end of the run, less what the
// log gained meanwhile (L: its text and its tables): memory that nothing should be using. L counts
// the tables' reserved room too, which is not resident until used, so G may come out below 0.
// Options: --seconds S (600), --rate R pulses per second (5000), --warmup W seconds (10),
// --no-log ("Log" unchecked: the same run without the log's growth, for comparison).
#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_window.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"

namespace bench = vadrel::bench;

int main(int argc, char** argv) {
    double seconds = 600, rateHz = 5000, warmup = 10;
    bool log = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-log")) log = false;
        if (i + 1 == argc) break;
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--rate"))
            rateHz = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--warmup"))
            warmup = std::atof(argv[++i]);
    }
    warmup = std::clamp(warmup, 0.0, seconds / 2);
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnRegularTube(rateHz, tube);
    vadrel::app::TForm1 form(bench::windowOptions("soak"));
    form.eIntervall->setText("1000");
    form.FormCreate();
    // The tube opens powered, as Linux opens a port; the run powers it from its start, and only
    // what it produces from then on is watched.
    vadrel::serial::EscapeCommFunction(tube, vadrel::serial::LineCommand::CLRRTS);
    form.show();
    form.cLog->setChecked(log);
    auto& shared = form.runContext().values;
    const auto logBytes = [&] {
        return (static_cast<double>(form.Memo1->textBytes()) +
                static_cast<double>(form.Memo1->overheadBytes())) /
               1e6;
    };

    // The lag in 10 s slices, so that a late stamp can be placed in the run.
    int64_t maxLagNs = 0, worstP99Ns = 0, minuteMaxNs = 0;
    const auto takeLag = [&](double at) {
        const auto slice = tube->lagStats();
        tube->resetLagStats();
        maxLagNs = std::max(maxLagNs, slice.maxNs);
        worstP99Ns = std::max(worstP99Ns, slice.p99Ns);
        minuteMaxNs = std::max(minuteMaxNs, slice.maxNs);
        if (slice.maxNs > 5'000'000)
            std::fprintf(stderr, "soak: %.0f s, a stamp %.3f ms late, log %.1f MB\n", at,
                         slice.maxNs / 1e6, logBytes());
    };

    form.bLogCtl->click();
    tube->resetLagStats();
    bench::runFor(warmup);
    takeLag(warmup);
    const double rss0 = bench::residentMegabytes(), log0 = logBytes();
    for (double done = warmup; done < seconds;) {
        const double step = std::min(10.0, seconds - done);
        bench::runFor(step);
        done += step;
        takeLag(done);
        if (static_cast<int64_t>(done) % 60 == 0 || done >= seconds) {
            std::fprintf(stderr,
                         "soak: %.0f s, %d counted, lag %.3f ms, rss %.1f MB, log %.1f MB\n", done,
                         shared.pulseCount.load(), minuteMaxNs / 1e6, bench::residentMegabytes(),
                         logBytes());
            minuteMaxNs = 0;
        }
    }
    form.cRTS->setChecked(false);  // the tube stops; what it produced must all be counted
    bench::runUntil(
        [&] {
            return static_cast<uint64_t>(shared.pulseCount.load()) >= bench::pulsesWatched(*tube);
        },
        10);
    const double logGrowth = logBytes() - log0;
    const double growth = (bench::residentMegabytes() - rss0) - logGrowth;
    form.bLogCtl->click();
    takeLag(seconds);

    std::printf(
        "soak seconds=%.0f rate_hz=%.0f produced=%llu counted=%d max_lag_ms=%.3f "
        "rss_growth_mb=%.1f lag_p99_ms=%.3f log_growth_mb=%.1f\n",
        seconds, rateHz, static_cast<unsigned long long>(bench::pulsesWatched(*tube)),
        shared.pulseCount.load(), maxLagNs / 1e6, growth, worstP99Ns / 1e6, logGrowth);
    form.close();
    return 0;
}
