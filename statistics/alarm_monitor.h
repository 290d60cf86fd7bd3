// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarms: a dose rate above a threshold, with hysteresis on the moving average's confidence
// bounds, and the tube watchdog (pulses that have stopped, or a tube near saturation).
#include <optional>
#include <string>
#include <vector>

#include "statistics/poisson_interval.h"

namespace vadrel::statistics {

enum class AlarmKind { doseRate, noPulses, saturation };

struct AlarmChange {
    AlarmKind kind;
    bool raised;       // false: cleared
    std::string text;  // what the alarm says (also when it is cleared)
};

struct AlarmInputs {
    std::optional<double> thresholdMicroSvPerHour;  // empty: no dose-rate alarm
    // The moving average's dose rate (dead-time corrected), 95 % bounds; empty before a value.
    // An upper bound of infinity stands for a saturated tube.
    std::optional<Interval> doseRate;
    // Said with the dose-rate alarm: its figures are dead-time corrected.
    bool doseRateCorrected = false;
    // The pulses and length of the hour (at most) that ended with the last pulse: the rate the
    // silence since is judged against. The silence itself never lowers it.
    uint64_t pulsesBeforeSilence = 0;
    double secondsBeforeSilence = 0;
    double silenceSeconds = 0;
    // m * tau of the latest interval: the share of the time the tube was dead.
    double deadShare = 0;
    // tau is the generic figure, as the tube's own is not known.
    bool deadTimeGeneric = false;
};

// The probability of a silence of `silenceSeconds` after `pulses` in `seconds`: with the rate
// only known from those pulses (a flat prior), (T / (T + t))^(n + 1). Few pulses are weak
// evidence; for many it approaches exp(-r t).
double silenceProbability(uint64_t pulses, double seconds, double silenceSeconds);

// Probability below which a silence is taken as a fault rather than chance.
inline constexpr double kSilenceProbability = 1e-6;
// Dead for half the time or more: the tube counts far fewer than arrive.
inline constexpr double kSaturationDeadShare = 0.5;

inline constexpr const char* kNoPulsesText =
    "keine Impulse: Zählrohr, Hochspannung oder Kabel prüfen";
inline constexpr const char* kSaturationText =
    "Zählrohr nahe der Sättigung: die Zählrate liegt weit unter der wahren";
// For a tube without a dead time of its own, a figure typical of small Geiger-Müller tubes
// (tens to a few hundred µs): enough to warn of saturation, not to correct by.
inline constexpr double kGenericDeadTimeMicroseconds = 100;
inline constexpr const char* kGenericDeadTimeNote =
    " (allgemeine Totzeit von 100 µs angenommen, die des Zählrohrs ist nicht bekannt)";

class AlarmMonitor {
  public:
    explicit AlarmMonitor(char decimalSeparator = ',') : separator_(decimalSeparator) {}

    void reset();
    // Checks the inputs of the latest tick; returns what was raised or cleared.
    std::vector<AlarmChange> update(const AlarmInputs& inputs);

    bool active(AlarmKind kind) const;
    bool anyActive() const { return doseRate_ || noPulses_ || saturation_; }
    // The active alarms' texts, joined by "; "; empty when none is active.
    std::string text() const;

  private:
    std::string doseRateText(double threshold) const;
    std::string saturationText() const;

    char separator_;
    bool doseRate_ = false;
    bool noPulses_ = false;
    bool saturation_ = false;
    double raisedThreshold_ = 0;
    bool raisedCorrected_ = false;
    bool saturationGeneric_ = false;
};

}  // namespace vadrel::statistics
