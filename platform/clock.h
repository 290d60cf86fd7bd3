// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The high-resolution counter and the local date and time.
#include <cstdint>
#include <functional>

namespace vadrel {

// CLOCK_MONOTONIC in nanoseconds.
int64_t queryPerformanceCounter();
// Ticks of queryPerformanceCounter per second: 10^9.
int64_t queryPerformanceFrequency();

// The local date and time as days since 1899-12-30 00:00 (the fraction is the time of day),
// millisecond resolution.
double now();
// Tests fix the clock; an empty function restores the system clock.
void setNowForTesting(std::function<double()> clock);

}  // namespace vadrel
