// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/metrics.h"

#include <charconv>
#include <cmath>

namespace vadrel::web {

namespace {

std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc{} ? std::string(buffer, end) : "NaN";
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

}  // namespace

std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metricsText(const StationInfo& info,
                        const std::optional<publishing::IntervalMessage>& newest) {
    const std::string labels = "station=\"" + labelValue(info.station) + "\",tube=\"" +
                               labelValue(newest ? newest->tube : std::string()) + "\"";
    std::string out;
    auto family = [&out](const Family& f) {
        out += std::string("# HELP ") + f.name + " " + f.help + "\n";
        out += std::string("# TYPE ") + f.name + " " + f.type + "\n";
    };
    auto sample = [&](const char* name, double value, const std::string& extra = {}) {
        out += std::string(name) + "{" + labels + extra + "} " + number(value) + "\n";
    };
    auto one = [&](const Family& f, std::optional<double> value) {
        family(f);
        if (value) sample(f.name, *value);
    };
    auto fromNewest =
        [&newest](double publishing::IntervalMessage::*field) -> std::optional<double> {
        if (!newest) return std::nullopt;
        return (*newest).*field;
    };
    one({"vadrel_pulses_total", "counter", "Impulse seit Beginn des Laufs."},
        newest ? std::optional<double>(static_cast<double>(newest->total)) : std::nullopt);
    one({"vadrel_cpm", "gauge", "Impulse je Minute im letzten Intervall."},
        fromNewest(&publishing::IntervalMessage::cpm));
    one({"vadrel_dose_rate_usv_per_hour", "gauge", "Dosisleistung im letzten Intervall in µSv/h."},
        fromNewest(&publishing::IntervalMessage::usvH));
    one({"vadrel_dose_rate_usv_per_hour_low", "gauge",
         "Untere 95-%-Grenze der Dosisleistung in µSv/h."},
        fromNewest(&publishing::IntervalMessage::usvHLow));
    one({"vadrel_dose_rate_usv_per_hour_high", "gauge",
         "Obere 95-%-Grenze der Dosisleistung in µSv/h."},
        fromNewest(&publishing::IntervalMessage::usvHHigh));
    one({"vadrel_alarm", "gauge", "1, solange der Dosisleistungsalarm ausgelöst ist."},
        newest ? std::optional<double>(newest->alarm ? 1 : 0) : std::nullopt);
    one({"vadrel_no_pulses", "gauge", "1, solange der Zählrohr-Wächter keine Impulse meldet."},
        newest ? std::optional<double>(newest->noPulses ? 1 : 0) : std::nullopt);
    one({"vadrel_interval_seconds", "gauge", "Das eingestellte Messintervall in Sekunden."},
        info.intervalMs > 0 ? std::optional<double>(info.intervalMs / 1000.0) : std::nullopt);
    one({"vadrel_recording_ok", "gauge", "1, solange die Aufzeichnung geschrieben wird."},
        info.recordingOk ? 1.0 : 0.0);
    family({"vadrel_publish_backlog_intervals", "gauge",
            "Intervalle, die eine Senke noch nicht bestätigt hat."});
    for (const SinkBacklog& backlog : info.backlogs)
        sample("vadrel_publish_backlog_intervals", static_cast<double>(backlog.waiting),
               ",sink=\"" + labelValue(backlog.sink) + "\"");
    return out;
}

}  // namespace vadrel::web
