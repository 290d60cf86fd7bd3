// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/station_site.h"

#include "recording/recording_format.h"
#include "web/access_token.h"
#include "web/metrics.h"

namespace vadrel::web {

using publishing::jsonString;
using publishing::toJson;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kRecordingsPrefix = "/recordings/";
// About 2 MB of JSON: a client that wants more asks again from the last end it got.
constexpr std::size_t kMaxIntervalsPerAnswer = 5000;

HttpResponse jsonResponse(std::string body) {
    HttpResponse response;
    response.contentType = kJson;
    response.body = std::move(body);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

std::string eventText(const char* event, const std::string& data) {
    return std::string("event: ") + event + "\ndata: " + data + "\n\n";
}

}  // namespace

StationSite::StationSite(StationFeed& feed, RecordingShelf& shelf, std::string token)
    : feed_(feed), shelf_(shelf), token_(std::move(token)) {
    feed_.setListener(this);
}

StationSite::~StationSite() {
    feed_.setListener(nullptr);
}

bool StationSite::authorized(const HttpRequest& request) const {
    if (token_.empty()) return true;
    std::string_view header = request.header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (header.size() > kBearer.size() && header.substr(0, kBearer.size()) == kBearer)
        return sameToken(header.substr(kBearer.size()), token_);
    std::string given;
    return request.queryValue("token", given) && sameToken(given, token_);
}

HttpResponse StationSite::handle(const HttpRequest& request) {
    if (!authorized(request)) {
        HttpResponse response = plainResponse(401, "Zugangs-Token fehlt oder ist falsch");
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"vadrel\"");
        return response;
    }
    const std::string& path = request.path;
    if (path == "/") {
        HttpResponse response;
        response.contentType = "text/html; charset=utf-8";
        response.body = stationPage();
        // Everything the page needs is inside it; it talks to this server only.
        response.headers.emplace_back(
            "Content-Security-Policy",
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
            "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
        response.headers.emplace_back("Referrer-Policy", "no-referrer");
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }
    if (path == "/api/state") {
        auto newest = feed_.newest();
        if (!newest) return plainResponse(503, "Noch kein Intervall");
        return jsonResponse(toJson(*newest));
    }
    if (path == "/api/intervals") return intervals(request);
    if (path == "/api/station") return station();
    if (path == "/api/recordings") return recordings();
    if (path == "/events") {
        HttpResponse response;
        response.contentType = "text/event-stream; charset=utf-8";
        response.headers.emplace_back("Cache-Control", "no-store");
        response.eventStream = true;
        response.body = "retry: 3000\n\n";
        return response;
    }
    if (path == "/metrics") {
        HttpResponse response;
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        response.body = metricsText(feed_.info(), feed_.newest());
        return response;
    }
    if (path.rfind(kRecordingsPrefix, 0) == 0)
        return download(path.substr(std::string_view(kRecordingsPrefix).size()));
    return plainResponse(404);
}

HttpResponse StationSite::station() const {
    StationInfo info = feed_.info();
    auto newest = feed_.newest();
    std::string out = "{\"station\":" + jsonString(info.station);
    out += ",\"version\":" + jsonString(info.version);
    out += ",\"port\":" + jsonString(info.portText);
    out += ",\"interval_ms\":" + std::to_string(info.intervalMs);
    out += ",\"running\":" + std::string(info.running ? "true" : "false");
    out += ",\"run_start\":" + (info.runStartUnixMs > 0
                                    ? jsonString(recording::isoUtc(info.runStartUnixMs))
                                    : std::string("null"));
    out += ",\"run\":" + jsonString(info.run);
    out += ",\"tube\":" + jsonString(newest ? newest->tube : std::string());
    out += ",\"recording_ok\":" + std::string(info.recordingOk ? "true" : "false");
    out += ",\"backlogs\":[";
    for (std::size_t i = 0; i < info.backlogs.size(); ++i) {
        if (i) out += ',';
        out += "{\"sink\":" + jsonString(info.backlogs[i].sink) +
               ",\"waiting\":" + std::to_string(info.backlogs[i].waiting) + "}";
    }
    out += "]}";
    return jsonResponse(std::move(out));
}

HttpResponse StationSite::intervals(const HttpRequest& request) const {
    int64_t since = INT64_MIN;
    std::string text;
    if (request.queryValue("since", text) && !recording::parseIsoUtc(text, since))
        return plainResponse(400, "since: erwartet eine Zeit wie 2026-12-23T13:45:00.000Z");
    std::string out = "[";
    bool first = true;
    for (const auto& message : feed_.intervalsSince(since, kMaxIntervalsPerAnswer)) {
        if (!first) out += ',';
        first = false;
        out += toJson(message);
    }
    out += ']';
    return jsonResponse(std::move(out));
}

HttpResponse StationSite::recordings() {
    std::string out = "[";
    bool first = true;
    for (const RecordingEntry& entry : shelf_.list()) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":" + jsonString(entry.name) +
               ",\"start\":" + jsonString(recording::isoUtc(entry.startUnixMs)) +
               ",\"length_ms\":" + std::to_string(entry.lengthMs) +
               ",\"size\":" + std::to_string(entry.size) + "}";
    }
    out += ']';
    return jsonResponse(std::move(out));
}

HttpResponse StationSite::download(const std::string& name) {
    uint64_t size = 0;
    int fd = shelf_.open(name, size);
    if (fd < 0) return plainResponse(404);
    HttpResponse response;
    response.contentType = "text/csv; charset=utf-8";
    // The name is one the folder listed: a time stamp and ".csv", nothing to escape.
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=" + jsonString(name));
    response.headers.emplace_back("Cache-Control", "no-store");
    response.fileFd = fd;
    response.fileSize = size;
    return response;
}

void StationSite::intervalAdded(const publishing::IntervalMessage& message) {
    if (HttpServer* server = server_.load())
        server->broadcast(eventText("interval", toJson(message)));
}

void StationSite::runChanged() {
    if (HttpServer* server = server_.load()) server->broadcast(eventText("run", "{}"));
}

}  // namespace vadrel::web
