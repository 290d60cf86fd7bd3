// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics' cost per tick with a month of ticks behind them: one interval added, the
// reading made and its display lines written, as the window does at every tick.
#include <chrono>
#include <cstdio>
#include <random>

#include "statistics/statistics_model.h"

int main() {
    using namespace vadrel::statistics;
    using Clock = std::chrono::steady_clock;
    constexpr int kDays = 30;
    constexpr int64_t kTickNs = 1'000'000'000;  // 1 s intervals: the most ticks a month has
    constexpr int64_t kTicks = int64_t{kDays} * 86400;
    constexpr int64_t kTimed = 100'000;

    StatisticsModel model(',');
    StatisticsSettings settings;
    settings.tube = *findPreset("SBM-20");
    settings.windowMinutes = 60;
    settings.thresholdMicroSvPerHour = 0.5;
    model.setSettings(settings);
    std::mt19937_64 random(16);
    std::poisson_distribution<int> pulses(25.0 / 60);

    const auto fillStart = Clock::now();
    for (int64_t i = 0; i < kTicks - kTimed; ++i) model.addTick(pulses(random), kTickNs);
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();

    std::size_t sink = 0;
    const auto start = Clock::now();
    for (int64_t i = 0; i < kTimed; ++i) {
        model.addTick(pulses(random), kTickNs);
        for (const DisplayLine& line : model.displayLines()) sink += line.value.size();
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTimed;
    std::printf("statistics days=%d ticks=%lld update_us=%.2f fill_add_us=%.3f\n", kDays,
                static_cast<long long>(kTicks), us, fillSeconds * 1e6 / (kTicks - kTimed));
    return sink == 0;
}
