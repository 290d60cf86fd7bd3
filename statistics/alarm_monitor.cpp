// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/alarm_monitor.h"

#include <cmath>

#include "statistics/value_text.h"

namespace vadrel::statistics {

void AlarmMonitor::reset() {
    doseRate_ = noPulses_ = saturation_ = false;
}

double silenceProbability(uint64_t pulses, double seconds, double silenceSeconds) {
    if (pulses == 0 || seconds <= 0) return 1;
    return std::exp(-static_cast<double>(pulses + 1) * std::log1p(silenceSeconds / seconds));
}

std::string AlarmMonitor::doseRateText(double threshold) const {
    return "Dosisleistung über der Alarmschwelle " + formatTrimmed(threshold, 6, separator_) +
           " µSv/h" + (raisedCorrected_ ? " (totzeitkorrigiert)" : "");
}

std::string AlarmMonitor::saturationText() const {
    return std::string(kSaturationText) + (saturationGeneric_ ? kGenericDeadTimeNote : "");
}

std::vector<AlarmChange> AlarmMonitor::update(const AlarmInputs& in) {
    std::vector<AlarmChange> changes;

    // Raised when even the lower bound is above the threshold, cleared only when the upper
    // bound is below it: one noisy interval moves neither.
    if (!in.thresholdMicroSvPerHour) {
        if (doseRate_)
            changes.push_back({AlarmKind::doseRate, false, doseRateText(raisedThreshold_)});
        doseRate_ = false;
    } else if (in.doseRate) {
        const double threshold = *in.thresholdMicroSvPerHour;
        if (!doseRate_ && in.doseRate->lower > threshold) {
            doseRate_ = true;
            raisedThreshold_ = threshold;
            raisedCorrected_ = in.doseRateCorrected;
            changes.push_back({AlarmKind::doseRate, true, doseRateText(threshold)});
        } else if (doseRate_ && in.doseRate->upper < threshold) {
            doseRate_ = false;
            changes.push_back({AlarmKind::doseRate, false, doseRateText(raisedThreshold_)});
        } else if (doseRate_) {
            raisedThreshold_ = threshold;
        }
    }

    // Judged against the rate before the silence, so the warning stays until pulses return.
    const bool silent =
        in.silenceSeconds > 0 && silenceProbability(in.pulsesBeforeSilence, in.secondsBeforeSilence,
                                                    in.silenceSeconds) < kSilenceProbability;
    if (silent != noPulses_) {
        noPulses_ = silent;
        changes.push_back({AlarmKind::noPulses, silent, kNoPulsesText});
    }

    const bool saturated = in.deadShare >= kSaturationDeadShare;
    if (saturated != saturation_) {
        saturation_ = saturated;
        if (saturated) saturationGeneric_ = in.deadTimeGeneric;
        changes.push_back({AlarmKind::saturation, saturated, saturationText()});
    }
    return changes;
}

bool AlarmMonitor::active(AlarmKind kind) const {
    switch (kind) {
        case AlarmKind::doseRate:
            return doseRate_;
        case AlarmKind::noPulses:
            return noPulses_;
        case AlarmKind::saturation:
            return saturation_;
    }
    return false;
}

std::string AlarmMonitor::text() const {
    std::string out;
    const auto add = [&out](const std::string& part) {
        if (!out.empty()) out += "; ";
        out += part;
    };
    if (doseRate_) add(doseRateText(raisedThreshold_));
    if (noPulses_) add(kNoPulsesText);
    if (saturation_) add(saturationText());
    return out;
}

}  // namespace vadrel::statistics
