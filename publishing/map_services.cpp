// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/map_services.h"

#include <cctype>
#include <cmath>

#include "publishing/interval_message.h"
#include "recording/recording_format.h"

namespace vadrel::publishing {

namespace {

std::string trimmedBase(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string utcSeconds(int64_t unixMs, char separator) {
    // isoUtc gives "2026-12-25T17:01:00.000Z"; the maps want whole seconds.
    std::string iso = recording::isoUtc(unixMs);
    std::string out = iso.substr(0, 19);
    out[10] = separator;
    if (separator == 'T') out += 'Z';
    return out;
}

RadmonSink::RadmonSink(RadmonSettings settings, MapTiming timing, HttpOptions http)
    : MapSink("radmon.org", timing, std::move(http), {settings.password}),
      settings_(std::move(settings)) {}

std::string RadmonSink::settingsProblem() const {
    if (settings_.user.empty()) return "kein Benutzername eingestellt";
    if (settings_.password.empty())
        return "kein Daten-Passwort (radmon.password in der Geheimnisdatei)";
    return {};
}

bool RadmonSink::answerRefuses(const std::string& body) const {
    std::string lower = body;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("incorrect login") != std::string::npos;
}

HttpRequest RadmonSink::request(const MapReading& reading) const {
    HttpRequest request;
    request.url = trimmedBase(settings_.baseUrl) +
                  "/radmon.php?function=submit&user=" + urlEncode(settings_.user) +
                  "&password=" + urlEncode(settings_.password) +
                  "&value=" + decimalText(std::round(reading.cpm), 0) +
                  "&unit=CPM&datetime=" + urlEncode(utcSeconds(reading.endUnixMs, ' '));
    return request;
}

GmcmapSink::GmcmapSink(GmcmapSettings settings, MapTiming timing, HttpOptions http)
    : MapSink("GMCmap", timing, std::move(http), {}), settings_(std::move(settings)) {}

std::string GmcmapSink::settingsProblem() const {
    if (settings_.accountId.empty()) return "keine Konto-ID (AID) eingestellt";
    if (settings_.deviceId.empty()) return "keine Zähler-ID (GID) eingestellt";
    return {};
}

HttpRequest GmcmapSink::request(const MapReading& reading) const {
    HttpRequest request;
    request.url =
        trimmedBase(settings_.baseUrl) + "/log2.asp?AID=" + urlEncode(settings_.accountId) +
        "&GID=" + urlEncode(settings_.deviceId) +
        "&CPM=" + decimalText(std::round(reading.cpm), 0) +
        "&ACPM=" + decimalText(reading.averageCpm, 2) + "&uSV=" + decimalText(reading.usvH, 3);
    return request;
}

SafecastSink::SafecastSink(SafecastSettings settings, MapTiming timing, HttpOptions http)
    : MapSink("Safecast", timing, std::move(http), {settings.apiKey}),
      settings_(std::move(settings)) {}

std::string SafecastSink::settingsProblem() const {
    if (settings_.apiKey.empty())
        return "kein API-Schlüssel (safecast.api_key in der Geheimnisdatei)";
    if (!settings_.latitude || !settings_.longitude)
        return "kein Standort (Breite und Länge) eingestellt";
    if (!settings_.deviceId.empty() && !isNumber(settings_.deviceId))
        return "die Geräte-ID ist keine Zahl";
    return {};
}

HttpRequest SafecastSink::request(const MapReading& reading) const {
    HttpRequest request;
    request.method = "POST";
    request.url = trimmedBase(settings_.baseUrl) +
                  "/measurements.json?api_key=" + urlEncode(settings_.apiKey);
    request.headers.push_back("Content-Type: application/json");
    request.headers.push_back("Accept: application/json");
    std::string body =
        "{\"latitude\":" + decimalText(*settings_.latitude, 6) +
        ",\"longitude\":" + decimalText(*settings_.longitude, 6) +
        ",\"value\":" + decimalText(reading.cpm, 2) +
        ",\"unit\":\"cpm\",\"captured_at\":" + jsonString(utcSeconds(reading.endUnixMs, 'T'));
    if (!settings_.deviceId.empty()) body += ",\"device_id\":" + settings_.deviceId;
    request.body = body + "}";
    return request;
}

}  // namespace vadrel::publishing
