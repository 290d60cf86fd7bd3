// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a measurement does with the window's log and chart: the reset, the interval tick and the
// display of every report as log lines and bars. Qt-free; the window supplies its controls.
#include <cstdint>
#include <functional>
#include <optional>

#include "acquisition/report_channel.h"
#include "acquisition/run_observer.h"
#include "acquisition/shared_values.h"
#include "platform/bar_series.h"
#include "platform/text_lines.h"

namespace vadrel::acquisition {

// The X value of a new bar: the middle of the interval that it will collect.
double barPosition(double dateTime, int32_t intervalMs);

struct MeasurementControls {
    TextLines& memo;
    BarSeries& series;
    std::function<bool()> logChecked;       // cLog
    std::function<int32_t()> intervalMs;    // eIntervall as an integer; throws ConvertError
    std::function<void()> showModemStatus;  // the lamp refresh
    std::function<char()> decimalSeparator;
    // Sets pulseCount to 0 for a reset; empty: a plain store. A run supplies one that keeps the
    // watcher's increment and report out of the way.
    std::function<void()> restartCount = {};
};

class Measurement {
  public:
    // `observers` are told of every reset and of every tick that reached the log.
    Measurement(MeasurementControls controls, SharedValues& values, RunObservers& observers);

    // Clears the log and the chart, zeroes the counters and adds the first bar.
    void reset();
    // One interval has ended: reports the pulses counted in it. `countAtEnd`: the count where the
    // interval ended, when pulses after that end are counted already (the tick came late);
    // without it, the count now. `endedNsAgo`: how long before now it ended.
    void tick(std::optional<int32_t> countAtEnd = std::nullopt, int64_t endedNsAgo = 0);
    // Tells the observers of the interval in progress, which ends without a tick.
    void cutInterval();
    // The handler of every report from the timer and the watcher.
    void showEvent(uint16_t wParam, int32_t lParam);
    // One change of a batch from the watcher: its stamp becomes stampOdd or stampEven, then it
    // is shown as showEvent shows it, except that the lamps are refreshed once, at the batch's
    // last change: they show the line's state after the batch, as they would after each change
    // by the next frame. A stale one (counted before a reset) shows nothing else.
    void showChange(const Change& change, bool stale, bool lastOfBatch);

  private:
    void addIntervalBar();
    // showEvent without the lamp refresh.
    void showReport(uint16_t wParam, int32_t lParam);
    // A tick's line, report and new bar; `total` the count where the interval ended (none: the
    // count now).
    void showTick(int32_t pulses, std::optional<int32_t> total, int64_t endedNsAgo);

    MeasurementControls c_;
    SharedValues& values_;
    // The bar of the current interval: the one this measurement added last, as long as the
    // series has not been cleared since (a data file loaded during a run empties it).
    std::optional<std::size_t> currentBar_;
    uint64_t currentBarGeneration_ = 0;
    int32_t tickIntervalMs_ = 0;  // the interval of the tick being shown
    RunObservers& observers_;
};

}  // namespace vadrel::acquisition
