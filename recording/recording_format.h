// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recording file: UTF-8 CSV with LF line ends. Comment lines ("# ...") first, then the column
// header and one row per interval; a stop adds "# ended <UTC time>".
#include <cstdint>
#include <string>
#include <string_view>

namespace vadrel::recording {

inline constexpr const char* kColumns = "start_utc,end_utc,interval_ms,pulses,total,usv_h";

// Milliseconds since 1970-01-01 UTC as "2026-12-23T13:45:00.000Z".
std::string isoUtc(int64_t unixMs);
// The same instant in the local time zone with its offset: "2026-12-23T14:45:00.000+01:00".
std::string isoLocal(int64_t unixMs);
// The local time as a file name stem: "2026-12-23_14-45-00".
std::string fileStamp(int64_t unixMs);
// The local wall-clock time as days since 1899-12-30 (the chart's date-time X values).
double localDays(int64_t unixMs);
// The inverse of localDays for a wall-clock time that exists once; for a time in a daylight-
// saving gap or overlap one of the candidates.
int64_t unixMsOfLocalDays(double days);
// "2026-12-23T13:45:00.000Z" back to milliseconds; false for any other text.
bool parseIsoUtc(std::string_view text, int64_t& unixMs);

struct Header {
    std::string program;  // "Vadrel Terminal 1.0"
    std::string portText;
    int32_t intervalMs = 0;
    int64_t startUnixMs = 0;
};

struct Row {
    int64_t startUnixMs = 0;
    int64_t endUnixMs = 0;
    int32_t intervalMs = 0;
    int32_t pulses = 0;  // the tick's count
    int32_t total = 0;   // pulses since the reset, as the tick line shows them
    bool operator==(const Row&) const = default;
};

// The comment lines and the column header, each ended by LF.
std::string headerText(const Header& header);
std::string rowText(const Row& row);
std::string endedText(int64_t unixMs);
// pulses x 0.01 exactly, with "." and without trailing zeros: 12 -> "0.12", 100 -> "1".
std::string usvText(int32_t pulses);

}  // namespace vadrel::recording
