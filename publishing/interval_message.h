// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One measuring interval as it leaves the station: the same shape for MQTT, the time-series
// stores, the maps, the web page's API and the logs. Built from a durable recording row and the
// statistics at that interval.
#include <cstdint>
#include <string>
#include <string_view>

namespace vadrel::publishing {

struct IntervalMessage {
    std::string station;  // the station id (stationIdFromHostName by default)
    std::string run;      // the recording's file name without ".csv"
    int64_t row = 0;      // 1-based row in that recording; (run, row) is unique
    int64_t startUnixMs = 0;
    int64_t endUnixMs = 0;
    int32_t intervalMs = 0;  // the nominal interval, as in the recording
    int32_t pulses = 0;
    int64_t total = 0;
    double cpm = 0;  // pulses over the row's real length (end - start)
    // Dose rate of this interval from the statistics' tube, with its 95 % bounds, µSv/h.
    double usvH = 0;
    double usvHLow = 0;
    double usvHHigh = 0;
    std::string tube;
    double cpmPerUsvH = 0;
    double deadTimeUs = 0;
    bool alarm = false;     // the dose-rate alarm was raised at this interval
    bool noPulses = false;  // the tube watchdog warned at this interval
    bool operator==(const IntervalMessage&) const = default;
};

// {"station":…,"run":…,"row":…,"start":"2026-12-23T13:45:00.000Z","end":…,"interval_ms":…,
//  "pulses":…,"total":…,"cpm":…,"usv_h":…,"usv_h_low":…,"usv_h_high":…,"tube":…,
//  "cpm_per_usv_h":…,"dead_time_us":…,"alarm":false,"no_pulses":false}
// Numbers in the shortest form that reads back exactly; strings escaped as JSON requires.
std::string toJson(const IntervalMessage& message);

// A JSON string literal (with its quotes) for any UTF-8 text.
std::string jsonString(std::string_view text);

// The default station id: the host name lower-cased, every character outside [a-z0-9_-]
// replaced by '_'; "station" when the name is empty.
std::string stationIdFromHostName(std::string_view hostName);

}  // namespace vadrel::publishing
