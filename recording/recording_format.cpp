// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recording_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace vadrel::recording {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr long long kUnixEpochDay = 25569;  // 1970-01-01 as days since 1899-12-30

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

tm utcParts(int64_t unixMs) {
    const time_t seconds = static_cast<time_t>(floorDiv(unixMs, 1000));
    tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

tm localParts(int64_t unixMs) {
    const time_t seconds = static_cast<time_t>(floorDiv(unixMs, 1000));
    tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

int millisOf(int64_t unixMs) {
    return static_cast<int>(unixMs - floorDiv(unixMs, 1000) * 1000);
}

// Commas and line breaks would end a field or a line of the file.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

std::string isoUtc(int64_t unixMs) {
    const tm t = utcParts(unixMs);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millisOf(unixMs));
    return text;
}

std::string isoLocal(int64_t unixMs) {
    const tm t = localParts(unixMs);
    const long offsetMinutes = t.tm_gmtoff / 60;
    const long magnitude = std::labs(offsetMinutes);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  millisOf(unixMs), offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string fileStamp(int64_t unixMs) {
    const tm t = localParts(unixMs);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

double localDays(int64_t unixMs) {
    const tm t = localParts(unixMs);
    const int64_t localMs = unixMs + static_cast<int64_t>(t.tm_gmtoff) * 1000;
    const int64_t days = floorDiv(localMs, kMsPerDay);
    const int64_t msOfDay = localMs - days * kMsPerDay;
    return static_cast<double>(days + kUnixEpochDay) + static_cast<double>(msOfDay) / kMsPerDay;
}

int64_t unixMsOfLocalDays(double days) {
    const auto localMs = static_cast<int64_t>(
        std::llround((days - static_cast<double>(kUnixEpochDay)) * static_cast<double>(kMsPerDay)));
    // The offset at the instant read as UTC, then once more at the corrected instant.
    int64_t guess = localMs;
    for (int round = 0; round < 2; ++round)
        guess = localMs - static_cast<int64_t>(localParts(guess).tm_gmtoff) * 1000;
    return guess;
}

bool parseIsoUtc(std::string_view text, int64_t& unixMs) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return false;
    auto number = [&](std::size_t at, std::size_t digits, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second, millis;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, millis))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    unixMs = static_cast<int64_t>(timegm(&parts)) * 1000 + millis;
    return true;
}

std::string headerText(const Header& header) {
    std::string text = "# " + oneLine(header.program) + " recording\n";
    text += "# port: " + oneLine(header.portText) + "\n";
    text += "# interval_ms: " + std::to_string(header.intervalMs) + "\n";
    text += "# start: " + isoLocal(header.startUnixMs) + "\n";
    text += kColumns;
    text += "\n";
    return text;
}

std::string rowText(const Row& row) {
    std::string text = isoUtc(row.startUnixMs);
    text += ',';
    text += isoUtc(row.endUnixMs);
    text += ',';
    text += std::to_string(row.intervalMs);
    text += ',';
    text += std::to_string(row.pulses);
    text += ',';
    text += std::to_string(row.total);
    text += ',';
    text += usvText(row.pulses);
    text += '\n';
    return text;
}

std::string endedText(int64_t unixMs) {
    return "# ended " + isoUtc(unixMs) + "\n";
}

std::string usvText(int32_t pulses) {
    const int64_t value = pulses;
    const int64_t magnitude = value < 0 ? -value : value;
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    const int64_t hundredths = magnitude % 100;
    if (hundredths != 0) {
        text += '.';
        text += static_cast<char>('0' + hundredths / 10);
        if (hundredths % 10 != 0) text += static_cast<char>('0' + hundredths % 10);
    }
    return text;
}

}  // namespace vadrel::recording
