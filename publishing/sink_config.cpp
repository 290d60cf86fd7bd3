// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/sink_config.h"

#include <charconv>
#include <cmath>

#include "publishing/influx_sink.h"
#include "publishing/map_services.h"

namespace vadrel::publishing {

std::optional<double> parseCoordinate(const std::string& text, double limit) {
    std::string plain = text;
    for (char& c : plain)
        if (c == ',') c = '.';
    while (!plain.empty() && plain.front() == ' ') plain.erase(plain.begin());
    while (!plain.empty() && plain.back() == ' ') plain.pop_back();
    double value = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (plain.empty() || ec != std::errc{} || end != plain.data() + plain.size() ||
        !std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

std::vector<std::unique_ptr<Sink>> makeSinks(const SinkConfigs& configs, const Secrets& secrets,
                                             std::vector<std::string>& problems) {
    std::vector<std::unique_ptr<Sink>> sinks;
    if (!secrets.problem().empty() &&
        (configs.influx.enabled || configs.radmon.enabled || configs.safecast.enabled))
        problems.push_back(secrets.problem());
    const HttpOptions http;
    if (configs.influx.enabled) {
        InfluxUrl url = parseInfluxWriteUrl(configs.influx.writeUrl);
        if (!url.ok) {
            problems.push_back("InfluxDB: " + url.problem);
        } else {
            InfluxSettings settings;
            settings.writeUrl = configs.influx.writeUrl;
            settings.user = configs.influx.user;
            settings.password = secrets.value("influx.password").value_or("");
            settings.token = secrets.value("influx.token").value_or("");
            settings.caFile = configs.influx.caFile;
            sinks.push_back(std::make_unique<InfluxSink>(settings));
        }
    }
    if (configs.radmon.enabled)
        sinks.push_back(std::make_unique<RadmonSink>(
            RadmonSettings{.baseUrl = configs.radmon.baseUrl,
                           .user = configs.radmon.user,
                           .password = secrets.value("radmon.password").value_or("")},
            MapTiming{}, http));
    if (configs.gmcmap.enabled)
        sinks.push_back(
            std::make_unique<GmcmapSink>(GmcmapSettings{.baseUrl = configs.gmcmap.baseUrl,
                                                        .accountId = configs.gmcmap.accountId,
                                                        .deviceId = configs.gmcmap.deviceId},
                                         MapTiming{}, http));
    if (configs.safecast.enabled)
        sinks.push_back(std::make_unique<SafecastSink>(
            SafecastSettings{.baseUrl = configs.safecast.baseUrl,
                             .apiKey = secrets.value("safecast.api_key").value_or(""),
                             .latitude = configs.safecast.latitude,
                             .longitude = configs.safecast.longitude,
                             .deviceId = configs.safecast.deviceId},
            MapTiming{}, http));
    return sinks;
}

}  // namespace vadrel::publishing
