// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/statistics_model.h"

#include <cmath>
#include <limits>

#include "statistics/value_text.h"

namespace vadrel::statistics {

namespace {
constexpr int kDigits = 4;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

Interval scaled(const Interval& interval, double factor) {
    return {interval.lower * factor, interval.upper * factor};
}

// The correction of a rate in counts a minute; infinite when the tube is saturated.
double correctedCpm(double cpm, double deadTimeSeconds) {
    if (deadTimeSeconds <= 0) return cpm;
    const auto corrected = deadTimeCorrected(cpm / 60, deadTimeSeconds);
    return corrected ? *corrected * 60 : kInfinity;
}
}  // namespace

StatisticsModel::StatisticsModel(char decimalSeparator)
    : separator_(decimalSeparator), alarms_(decimalSeparator) {}

void StatisticsModel::reset() {
    counts_.reset();
    alarms_.reset();
    pulsesBeforeSilence_ = 0;
    secondsBeforeSilence_ = 0;
}

Interval StatisticsModel::movingDoseRateOf(const RateEstimate& moving) const {
    const double perDose = 1 / settings_.tube.cpmPerMicroSievertPerHour;
    return scaled(Interval{correctedCpm(moving.cpmInterval.lower, deadTimeSeconds()),
                           correctedCpm(moving.cpmInterval.upper, deadTimeSeconds())},
                  perDose);
}

void StatisticsModel::setSettings(const StatisticsSettings& settings) {
    settings_ = settings;
}

std::vector<AlarmChange> StatisticsModel::addTick(uint64_t pulses, int64_t durationNs) {
    counts_.addTick(pulses, durationNs, deadTimeSeconds());
    AlarmInputs inputs;
    inputs.thresholdMicroSvPerHour = settings_.thresholdMicroSvPerHour;
    if (const auto moving = counts_.movingAverage(settings_.windowMinutes))
        inputs.doseRate = movingDoseRateOf(*moving);
    inputs.doseRateCorrected = corrects();
    if (pulses > 0) {
        if (const auto hour = counts_.movingAverage(kLongestWindowMinutes)) {
            pulsesBeforeSilence_ = hour->counts;
            secondsBeforeSilence_ = hour->seconds;
        }
    }
    inputs.pulsesBeforeSilence = pulsesBeforeSilence_;
    inputs.secondsBeforeSilence = secondsBeforeSilence_;
    inputs.silenceSeconds = static_cast<double>(counts_.silenceNs()) * 1e-9;
    const double saturationTau =
        corrects() ? deadTimeSeconds() : kGenericDeadTimeMicroseconds * 1e-6;
    inputs.deadTimeGeneric = !corrects();
    if (const auto last = counts_.lastInterval()) inputs.deadShare = last->cpm / 60 * saturationTau;
    return alarms_.update(inputs);
}

std::optional<DeadTimeReading> StatisticsModel::deadTimeOf(const RateEstimate& rate) const {
    DeadTimeReading reading;
    const double corrected = correctedCpm(rate.cpm, deadTimeSeconds());
    if (corrected == kInfinity) {
        reading.saturated = true;
        return reading;
    }
    reading.cpm = corrected;
    reading.microSvPerHour = corrected / settings_.tube.cpmPerMicroSievertPerHour;
    reading.share = rate.cpm > 0 ? corrected / rate.cpm - 1 : 0;
    return reading;
}

Reading StatisticsModel::reading() const {
    Reading r;
    r.ticks = counts_.ticks();
    r.elapsedNs = counts_.elapsedNs();
    r.totalPulses = counts_.totalPulses();
    r.lastInterval = counts_.lastInterval();
    r.mean = counts_.mean();
    r.moving = counts_.movingAverage(settings_.windowMinutes);
    const double perDose = 1 / settings_.tube.cpmPerMicroSievertPerHour;
    if (r.moving) {
        r.movingDoseRate = movingDoseRateOf(*r.moving);
        r.movingDoseRateValue = correctedCpm(r.moving->cpm, deadTimeSeconds()) * perDose;
        r.deadTime = deadTimeOf(*r.moving);
    }
    if (r.mean) {
        // Each interval corrected on its own, as the dose is: the mean rate is the corrected
        // pulses over the time, its bounds moved by the same factor.
        const double factor =
            r.totalPulses > 0 ? counts_.correctedPulses() / static_cast<double>(r.totalPulses) : 1;
        r.meanDoseRate = scaled(r.mean->cpmInterval, perDose * factor);
        r.meanDoseRateValue = r.mean->cpm * perDose * factor;
    }
    // Counts over CPM per µSv/h are µSv·min/h: a sixtieth of a µSv each.
    r.doseMicroSievert = counts_.correctedPulses() * perDose / 60;
    r.alarmText = alarms_.text();
    return r;
}

std::vector<DisplayLine> StatisticsModel::displayLines(const Reading& r) const {
    const auto number = [this](double value) { return formatValue(value, kDigits, separator_); };
    const auto integer = [](uint64_t value) { return std::to_string(value); };
    std::vector<DisplayLine> lines;
    const auto add = [&lines](std::string label, std::string value, std::string spoken) {
        lines.push_back({label, std::move(value), label + ": " + std::move(spoken)});
    };
    const std::string none = "–";
    const std::string noneSpoken = "noch kein Wert";
    const auto rateLine = [&](const std::string& label, const std::optional<RateEstimate>& rate,
                              bool withInterval) {
        if (!rate) return add(label, none, noneSpoken);
        std::string value = number(rate->cpm) + " CPM";
        std::string spoken = number(rate->cpm) + " Impulse pro Minute";
        if (withInterval) {
            value += " (95 %: " + number(rate->cpmInterval.lower) + " … " +
                     number(rate->cpmInterval.upper) + ")";
            spoken += ", 95-Prozent-Vertrauensbereich " + number(rate->cpmInterval.lower) +
                      " bis " + number(rate->cpmInterval.upper) + " Impulse pro Minute";
        }
        add(label, value, spoken);
    };
    const auto doseLine = [&](const std::string& label, const std::optional<double>& value,
                              const std::optional<Interval>& interval) {
        if (!value || !interval) return add(label, none, noneSpoken);
        const double dose = *value;
        if (!std::isfinite(dose))
            return add(label, "nicht möglich: Zählrohr gesättigt",
                       "nicht möglich, das Zählrohr ist gesättigt");
        add(label,
            number(dose) + " µSv/h (95 %: " + number(interval->lower) + " … " +
                number(interval->upper) + ")",
            number(dose) + " Mikrosievert pro Stunde, 95-Prozent-Vertrauensbereich " +
                number(interval->lower) + " bis " + number(interval->upper) +
                " Mikrosievert pro Stunde");
    };

    const int64_t seconds = r.elapsedNs / 1'000'000'000;
    add("Messdauer", formatDuration(r.elapsedNs),
        std::to_string(seconds / 3600) + " Stunden, " + std::to_string(seconds / 60 % 60) +
            " Minuten, " + std::to_string(seconds % 60) + " Sekunden");
    add("Impulse gesamt", integer(r.totalPulses), integer(r.totalPulses) + " Impulse");
    rateLine("Letztes Intervall", r.lastInterval, false);
    rateLine("Mittel seit Reset", r.mean, true);
    const std::string window = " (" + std::to_string(settings_.windowMinutes) + " min)";
    rateLine("Gleitendes Mittel" + window, r.moving, true);
    // Which figures the dose rates are, as the alarm says it of its own.
    const std::string corrected = corrects() ? ", totzeitkorrigiert" : "";
    doseLine("Dosisleistung (" + std::to_string(settings_.windowMinutes) + " min" + corrected + ")",
             r.movingDoseRateValue, r.movingDoseRate);
    doseLine(
        corrects() ? "Dosisleistung seit Reset (totzeitkorrigiert)" : "Dosisleistung seit Reset",
        r.meanDoseRateValue, r.meanDoseRate);

    const std::string tau = number(settings_.tube.deadTimeMicroseconds);
    if (settings_.tube.deadTimeMicroseconds <= 0) {
        add("Totzeitkorrigiert", "keine Korrektur (Totzeit 0 µs)",
            "keine Korrektur, Totzeit 0 Mikrosekunden");
    } else if (!r.deadTime) {
        add("Totzeitkorrigiert", none, noneSpoken);
    } else if (r.deadTime->saturated) {
        add("Totzeitkorrigiert", "nicht möglich: Zählrohr gesättigt",
            "nicht möglich, das Zählrohr ist gesättigt");
    } else {
        const std::string share = number(r.deadTime->share * 100);
        add("Totzeitkorrigiert",
            number(r.deadTime->cpm) + " CPM, " + number(r.deadTime->microSvPerHour) + " µSv/h (+" +
                share + " %, Totzeit " + tau + " µs)",
            number(r.deadTime->cpm) + " Impulse pro Minute, " + number(r.deadTime->microSvPerHour) +
                " Mikrosievert pro Stunde, plus " + share + " Prozent, Totzeit " + tau +
                " Mikrosekunden");
    }
    if (r.deadTime && (r.deadTime->saturated || r.deadTime->share > kNotableCorrection)) {
        const std::string text =
            r.deadTime->saturated
                ? "Das Zählrohr ist gesättigt: die gezählte Rate sagt nichts mehr über die wahre."
                : "Die Totzeit verschluckt viele Impulse: die wahre Rate liegt " +
                      number(r.deadTime->share * 100) +
                      " % über der gezählten. Der korrigierte Wert gilt.";
        add("Hinweis", text, text);
    } else {
        add("Hinweis", none, "keiner");
    }
    add("Dosis seit Reset", number(r.doseMicroSievert) + " µSv",
        number(r.doseMicroSievert) + " Mikrosievert");
    if (r.alarmText.empty())
        add("Alarm", "kein Alarm", "kein Alarm");
    else
        add("Alarm", r.alarmText, r.alarmText);
    return lines;
}

}  // namespace vadrel::statistics
