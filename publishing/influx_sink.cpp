// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/influx_sink.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "publishing/service_answer.h"

namespace vadrel::publishing {

namespace {

void appendTagValue(std::string& out, const std::string& value) {
    for (char c : value) {
        if (c == ',' || c == '=' || c == ' ') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += '_';  // a line break would end the point
        } else {
            out += c;
        }
    }
}

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

void appendFloatField(std::string& out, const char* name, double value) {
    if (!std::isfinite(value)) return;
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc{}) return;
    out += ',';
    out += name;
    out += '=';
    out.append(buffer, end);
}

std::string removeQueryParameter(const std::string& url, const std::string& name) {
    auto question = url.find('?');
    if (question == std::string::npos) return url;
    std::string base = url.substr(0, question);
    std::string query = url.substr(question + 1);
    std::string kept;
    std::size_t at = 0;
    while (at <= query.size()) {
        auto end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string part = query.substr(at, end - at);
        if (!part.empty() && part.rfind(name + "=", 0) != 0 && part != name) {
            if (!kept.empty()) kept += '&';
            kept += part;
        }
        at = end + 1;
    }
    return kept.empty() ? base : base + "?" + kept;
}

}  // namespace

std::string influxLine(const IntervalMessage& m) {
    std::string out = "radiation";
    if (!m.station.empty()) out += ",station=", appendTagValue(out, m.station);
    if (!m.tube.empty()) out += ",tube=", appendTagValue(out, m.tube);
    out += " pulses=", appendInteger(out, m.pulses), out += 'i';
    out += ",total=", appendInteger(out, m.total), out += 'i';
    out += ",interval_ms=", appendInteger(out, m.intervalMs), out += 'i';
    appendFloatField(out, "cpm", m.cpm);
    appendFloatField(out, "usv_h", m.usvH);
    appendFloatField(out, "usv_h_low", m.usvHLow);
    appendFloatField(out, "usv_h_high", m.usvHHigh);
    out += ' ';
    appendInteger(out, m.endUnixMs);
    return out;
}

InfluxUrl parseInfluxWriteUrl(const std::string& writeUrl) {
    InfluxUrl out;
    if (writeUrl.rfind("http://", 0) != 0 && writeUrl.rfind("https://", 0) != 0) {
        out.problem = "Die Schreib-Adresse muss mit http:// oder https:// beginnen: " +
                      urlWithoutQuery(writeUrl);
        return out;
    }
    std::string path = urlWithoutQuery(writeUrl);
    auto hostStart = path.find("://") + 3;
    auto slash = path.find('/', hostStart);
    path = slash == std::string::npos ? "" : path.substr(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() >= 13 && path.compare(path.size() - 13, 13, "/api/v2/write") == 0) {
        out.api = InfluxApi::v2;
    } else if (path.size() >= 6 && path.compare(path.size() - 6, 6, "/write") == 0) {
        out.api = InfluxApi::v1;
    } else {
        out.problem =
            "Die Schreib-Adresse endet weder auf /write (InfluxDB 1) noch auf /api/v2/write "
            "(InfluxDB 2): " +
            urlWithoutQuery(writeUrl);
        return out;
    }
    std::string url = removeQueryParameter(writeUrl.substr(0, writeUrl.find('#')), "precision");
    out.url = url + (url.find('?') == std::string::npos ? "?" : "&") + "precision=ms";
    out.ok = true;
    return out;
}

InfluxSink::InfluxSink(InfluxSettings settings)
    : settings_(std::move(settings)),
      url_(parseInfluxWriteUrl(settings_.writeUrl)),
      http_(HttpOptions{.caFile = settings_.caFile, .timeout = settings_.timeout}),
      nextRetry_(settings_.firstRetry) {}

Delivery InfluxSink::failed(std::string problem, long retryAfterSeconds) {
    Delivery delivery;
    delivery.problem = std::move(problem);
    delivery.retryAfter =
        retryAfterSeconds > 0 ? std::chrono::milliseconds(retryAfterSeconds * 1000) : nextRetry_;
    nextRetry_ = std::min(nextRetry_ * 2, settings_.longestRetry);
    return delivery;
}

std::string InfluxSink::describe(const HttpResponse& response) const {
    return serviceAnswer(response, {settings_.password, settings_.token});
}

Delivery InfluxSink::deliver(std::span<const IntervalMessage> batch) {
    if (!url_.ok) {
        Delivery delivery;
        delivery.problem = url_.problem;
        delivery.retryAfter = settings_.refusedRetry;
        return delivery;
    }
    if (batch.empty()) return {};
    return write(batch);
}

Delivery InfluxSink::write(std::span<const IntervalMessage> batch) {
    std::string body;
    body.reserve(batch.size() * 160);
    for (const auto& message : batch) body += influxLine(message), body += '\n';
    HttpRequest request;
    request.method = "POST";
    request.url = url_.url;
    request.body = std::move(body);
    request.headers.push_back("Content-Type: text/plain; charset=utf-8");
    if (url_.api == InfluxApi::v2 && !settings_.token.empty()) {
        request.headers.push_back("Authorization: Token " + settings_.token);
    } else if (!settings_.user.empty()) {
        request.user = settings_.user;
        request.password = settings_.password;
    }
    HttpResponse response = http_.send(request);
    const std::string where = urlWithoutQuery(url_.url);
    if (response.status == 0)
        return failed(where + " nicht erreichbar: " +
                          redact(response.error, {settings_.password, settings_.token}),
                      0);
    if (response.status >= 200 && response.status < 300) {
        nextRetry_ = settings_.firstRetry;
        Delivery delivery;
        delivery.acknowledged = batch.size();
        return delivery;
    }
    if (response.status == 400 || response.status == 413 || response.status == 422) {
        // A bad point (400; 422 from InfluxDB 2, e.g. older than the bucket keeps) or too much at
        // once (413): find the first point that is refused by halving, so the
        // points before it get in and the point itself is skipped once, not retried for ever.
        if (batch.size() == 1) {
            Delivery delivery;
            delivery.refused = true;
            delivery.problem = "InfluxDB weist den Punkt von " + batch[0].run + " Zeile " +
                               std::to_string(batch[0].row) + " ab (HTTP " +
                               std::to_string(response.status) + "): " + describe(response);
            return delivery;
        }
        std::size_t half = batch.size() / 2;
        return write(batch.first(half));
    }
    if (response.status == 408 || response.status == 429 || response.status >= 500)
        return failed(where + " antwortet HTTP " + std::to_string(response.status) + ": " +
                          describe(response),
                      response.retryAfterSeconds);
    // Wrong credentials, no such database or bucket: nothing is sent until much later, and nothing
    // is skipped either, so the intervals arrive once the settings are right.
    Delivery delivery;
    delivery.problem =
        where + " weist ab (HTTP " + std::to_string(response.status) + "): " + describe(response);
    delivery.retryAfter = settings_.refusedRetry;
    return delivery;
}

}  // namespace vadrel::publishing
