// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/interval_message.h"

#include <charconv>
#include <cmath>

#include "recording/recording_format.h"

namespace vadrel::publishing {

namespace {

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

}  // namespace

std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string toJson(const IntervalMessage& m) {
    std::string out;
    out.reserve(384);
    auto key = [&out](const char* name) {
        out += out.empty() ? "{\"" : ",\"";
        out += name;
        out += "\":";
    };
    key("station"), out += jsonString(m.station);
    key("run"), out += jsonString(m.run);
    key("row"), appendInteger(out, m.row);
    key("start"), out += jsonString(recording::isoUtc(m.startUnixMs));
    key("end"), out += jsonString(recording::isoUtc(m.endUnixMs));
    key("interval_ms"), appendInteger(out, m.intervalMs);
    key("pulses"), appendInteger(out, m.pulses);
    key("total"), appendInteger(out, m.total);
    key("cpm"), appendNumber(out, m.cpm);
    key("usv_h"), appendNumber(out, m.usvH);
    key("usv_h_low"), appendNumber(out, m.usvHLow);
    key("usv_h_high"), appendNumber(out, m.usvHHigh);
    key("tube"), out += jsonString(m.tube);
    key("cpm_per_usv_h"), appendNumber(out, m.cpmPerUsvH);
    key("dead_time_us"), appendNumber(out, m.deadTimeUs);
    key("alarm"), out += m.alarm ? "true" : "false";
    key("no_pulses"), out += m.noPulses ? "true" : "false";
    out += '}';
    return out;
}

std::string stationIdFromHostName(std::string_view hostName) {
    std::string id;
    id.reserve(hostName.size());
    for (char c : hostName) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        id += kept ? c : '_';
    }
    return id.empty() ? "station" : id;
}

}  // namespace vadrel::publishing
