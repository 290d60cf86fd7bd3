// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Intervals into an InfluxDB-compatible store (InfluxDB 1.x and 2.x, VictoriaMetrics) as line
// protocol over HTTP(S), one point per interval at its end time in milliseconds. A point written
// again has the same series and time and overwrites itself, so a retry never duplicates.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "publishing/http_client.h"
#include "publishing/secrets.h"
#include "publishing/sink.h"

namespace vadrel::publishing {

// radiation,station=<id>,tube=<tube> pulses=12i,total=57i,interval_ms=21500i,cpm=33.49,
// usv_h=0.218,usv_h_low=…,usv_h_high=… <end_ms>
// Tag values escaped as the line protocol wants (comma, equals sign, space); an empty tag and a
// value that is not finite are left out, as the protocol has no form for them.
std::string influxLine(const IntervalMessage& message);

struct InfluxSettings {
    // The write URL: ".../write?db=radiation" (v1) or ".../api/v2/write?org=…&bucket=…" (v2);
    // "precision=ms" is added (any precision given is replaced).
    std::string writeUrl;
    std::string user;      // v1
    std::string password;  // v1 (the secret influx.password)
    std::string token;     // v2 (the secret influx.token)
    std::string caFile;
    std::size_t batchSize = 5000;
    std::chrono::milliseconds timeout{15000};
    std::chrono::milliseconds firstRetry{1000};  // the pause after a failure, doubled each time
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds refusedRetry{10 * 60000};  // wrong credentials or database
};

enum class InfluxApi { v1, v2 };

// The write API a URL speaks, by its path; nullopt-like `ok=false` with the reason in German for
// a URL that is neither (e.g. not http/https, no "/write").
struct InfluxUrl {
    bool ok = false;
    InfluxApi api = InfluxApi::v1;
    std::string url;  // with precision=ms
    std::string problem;
};
InfluxUrl parseInfluxWriteUrl(const std::string& writeUrl);

class InfluxSink : public Sink {
  public:
    explicit InfluxSink(InfluxSettings settings);
    std::string name() const override { return "influx"; }
    std::string label() const override { return "InfluxDB"; }
    Delivery deliver(std::span<const IntervalMessage> batch) override;
    std::size_t maxBatch() const override { return settings_.batchSize; }

  private:
    Delivery write(std::span<const IntervalMessage> batch);
    Delivery failed(std::string problem, long retryAfterSeconds);
    std::string describe(const HttpResponse& response) const;

    InfluxSettings settings_;
    InfluxUrl url_;
    HttpClient http_;
    std::chrono::milliseconds nextRetry_;
};

}  // namespace vadrel::publishing
