// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock.h"

#include <ctime>

namespace vadrel {
namespace {
std::function<double()>& testClock() {
    static std::function<double()> clock;
    return clock;
}
}  // namespace

int64_t queryPerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t queryPerformanceFrequency() {
    return 1'000'000'000;
}

double now() {
    if (testClock()) return testClock()();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Days from 1899-12-30 to the local calendar date, then the time of day.
    const time_t localSeconds = ts.tv_sec + local.tm_gmtoff;
    const long long days = localSeconds / 86400 - (localSeconds % 86400 < 0 ? 1 : 0);
    const long long secondOfDay = localSeconds - days * 86400;
    const long long msOfDay = secondOfDay * 1000 + ts.tv_nsec / 1'000'000;
    constexpr long long kUnixEpochDay = 25569;  // 1970-01-01 as days since 1899-12-30
    return static_cast<double>(days + kUnixEpochDay) + static_cast<double>(msOfDay) / 86'400'000.0;
}

void setNowForTesting(std::function<double()> clock) {
    testClock() = std::move(clock);
}

}  // namespace vadrel
