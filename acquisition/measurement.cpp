// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/measurement.h"

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/textconv.h"

namespace vadrel::acquisition {

namespace {
constexpr double kGrowthPerPulse = 0.01;  // µSv/h per pulse
constexpr double kShortLabelsFromMs = 500000;
}  // namespace

double barPosition(double dateTime, int32_t intervalMs) {
    const long double position =
        static_cast<long double>(dateTime) + static_cast<long double>(intervalMs) / 86400 / 2000;
    return static_cast<double>(position);
}

Measurement::Measurement(MeasurementControls controls, SharedValues& values,
                         RunObservers& observers)
    : c_(std::move(controls)), values_(values), observers_(observers) {}

void Measurement::addIntervalBar() {
    const double x = barPosition(now(), c_.intervalMs());
    currentBar_ = c_.series.add(x, 0);
    currentBarGeneration_ = c_.series.generation();
}

void Measurement::cutInterval() {
    const int32_t count = values_.pulseCount.load();
    const TickReport partial{
        .tickNo = values_.tickNo,
        .pulses = static_cast<int32_t>(static_cast<uint32_t>(count) -
                                       static_cast<uint32_t>(values_.lastTickCount)),
        .pulseCount = count,
        .intervalMs = tickIntervalMs_,
        .elapsedMs = values_.elapsedMs};
    observers_.notify([&partial](RunObserver& observer) { observer.intervalCut(partial); });
}

void Measurement::reset() {
    cutInterval();
    c_.memo.clear();
    c_.series.clear();
    currentBar_.reset();
    if (c_.restartCount)
        c_.restartCount();
    else
        values_.pulseCount.store(0);
    values_.lastTickCount = 0;
    values_.elapsedMs = 0;
    values_.tickNo = 0;
    c_.series.setDateTimeFormat("hh:mm:ss");
    addIntervalBar();
    observers_.notify([](RunObserver& observer) { observer.measurementReset(); });
}

void Measurement::tick(std::optional<int32_t> countAtEnd, int64_t endedNsAgo) {
    const int32_t interval = c_.intervalMs();
    values_.elapsedMs += interval;
    tickIntervalMs_ = interval;
    const int32_t count = countAtEnd ? *countAtEnd : values_.pulseCount.load();
    // Modulo 2^32, so the interval's pulses come out right when the count has wrapped.
    const auto pulses = static_cast<int32_t>(static_cast<uint32_t>(count) -
                                             static_cast<uint32_t>(values_.lastTickCount));
    // Taken before the report: a box opened by its lamp refresh lets the next ticks run, and
    // they must not count this interval's pulses again.
    values_.lastTickCount = count;
    c_.showModemStatus();
    showTick(pulses, countAtEnd, endedNsAgo);
}

void Measurement::showTick(int32_t pulses, std::optional<int32_t> countAtEnd, int64_t endedNsAgo) {
    ++values_.tickNo;
    // Without a cut the count now: a pulse may have come since the tick read it.
    const int32_t total = countAtEnd ? *countAtEnd : values_.pulseCount.load();
    c_.memo.add(intToStr(values_.tickNo) + ":" + intToStr(total) + " " + intToStr(pulses));
    const TickReport report{.tickNo = values_.tickNo,
                            .pulses = pulses,
                            .pulseCount = total,
                            .intervalMs = tickIntervalMs_,
                            .elapsedMs = values_.elapsedMs,
                            .endedNsAgo = endedNsAgo};
    observers_.notify([&report](RunObserver& observer) { observer.tickReported(report); });
    c_.series.setDateTimeFormat(values_.elapsedMs >= kShortLabelsFromMs ? "hh:mm" : "hh:mm:ss");
    addIntervalBar();
}

void Measurement::showEvent(uint16_t wParam, int32_t lParam) {
    c_.showModemStatus();
    showReport(wParam, lParam);
}

void Measurement::showReport(uint16_t wParam, int32_t lParam) {
    switch (wParam) {
        case wpTick:
            showTick(lParam, std::nullopt, 0);
            break;
        case wpPulse: {
            if (!c_.logChecked()) break;
            if (currentBar_ && currentBarGeneration_ == c_.series.generation() &&
                *currentBar_ < c_.series.count()) {
                c_.series.setY(*currentBar_, c_.series.y(*currentBar_) + kGrowthPerPulse);
            }
            if (values_.perfFreq == 0) throw ZeroDivideError();
            const long double seconds =
                static_cast<long double>(values_.stampOdd - values_.stampEven) / values_.perfFreq;
            // The pulse's own number: the watcher may have counted further pulses since.
            c_.memo.add(intToStr(lParam) + " " + floatToStr(seconds, c_.decimalSeparator()));
            break;
        }
        default:
            break;
    }
}

void Measurement::showChange(const Change& change, bool stale, bool lastOfBatch) {
    if (change.wParam == wpPulse)
        values_.stampOdd = change.stamp;
    else if (change.wParam == wpPulseEnd)
        values_.stampEven = change.stamp;
    if (lastOfBatch) c_.showModemStatus();
    if (!stale) showReport(change.wParam, change.lParam);
}

}  // namespace vadrel::acquisition
