// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The values a measurement shares between the window, the interval timer and the edge watcher.
#include <atomic>
#include <cstdint>

namespace vadrel::acquisition {

// The report that the watcher and the timer send to the window (low 16 bits of wParam).
enum WParam : uint16_t { wpTick = 0, wpPulse = 1, wpPulseEnd = 2 };

struct SharedValues {
    // Odd CTS changes since the last reset. The watcher is its only incrementer; the reset
    // stores 0. Both are atomic so that neither undoes the other.
    std::atomic<int32_t> pulseCount{0};
    int32_t lastTickCount = 0;  // pulseCount at the previous tick
    double elapsedMs = 0;       // summed interval lengths since the reset
    int32_t tickNo = 0;         // ticks since the reset
    // Counter values of the latest odd and even CTS change. Written by the watcher, read by the
    // window only inside the watcher's synchronous report.
    int64_t stampOdd = 0;
    int64_t stampEven = 0;
    int64_t perfFreq = 0;  // counter ticks per second
};

}  // namespace vadrel::acquisition
