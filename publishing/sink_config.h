// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time-series and map sinks as a user sets them up (the settings file's groups "Influx",
// "Radmon", "GMCmap", "Safecast"), and the sinks made from that with the secrets file's keys
// influx.password, influx.token, radmon.password and safecast.api_key.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "publishing/secrets.h"
#include "publishing/sink.h"

namespace vadrel::publishing {

struct SinkConfigs {
    struct Influx {
        bool enabled = false;
        std::string writeUrl;  // .../write?db=… or .../api/v2/write?org=…&bucket=…
        std::string user;      // InfluxDB 1.x only
        std::string caFile;    // a store with a CA of its own; empty: the system's CAs
    } influx;
    struct Radmon {
        bool enabled = false;
        std::string baseUrl = "https://radmon.org";
        std::string user;
    } radmon;
    struct Gmcmap {
        bool enabled = false;
        std::string baseUrl = "https://www.gmcmap.com";
        std::string accountId;
        std::string deviceId;
    } gmcmap;
    struct Safecast {
        bool enabled = false;
        std::string baseUrl = "https://api.safecast.org";
        std::optional<double> latitude;
        std::optional<double> longitude;
        std::string deviceId;
    } safecast;
};

// The sinks that are switched on and set up well enough to try; for each one that is not, a line
// in `problems` (German, without a secret).
std::vector<std::unique_ptr<Sink>> makeSinks(const SinkConfigs& configs, const Secrets& secrets,
                                             std::vector<std::string>& problems);

// A latitude or longitude typed by a user ("52.52", "52,52"): nullopt when it is not a number
// in [-limit, limit].
std::optional<double> parseCoordinate(const std::string& text, double limit);

}  // namespace vadrel::publishing
