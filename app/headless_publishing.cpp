// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_publishing.h"

#include "publishing/influx_sink.h"
#include "publishing/mqtt_sink.h"
#include "publishing/qt/publishing_settings_store.h"
#include "publishing/qt/sink_settings.h"
#include "statistics/qt/statistics_settings.h"

namespace vadrel::app {

std::unique_ptr<publishing::Outbox> headlessOutbox(const HeadlessPublishing& switches,
                                                   const std::string& recordingsFolder,
                                                   int32_t intervalMs, LineOutput& err,
                                                   std::string& problem) {
    publishing::PublishingSettings settings = publishing::loadPublishingSettings();
    if (switches.mqttUrl) {
        settings.mqtt.url = *switches.mqttUrl;
        settings.mqtt.enabled = !switches.mqttUrl->empty();
    }
    if (switches.station) settings.station = *switches.station;
    publishing::SinkConfigs http = publishing::loadSinkConfigs();
    if (switches.influxUrl) {
        http.influx.writeUrl = *switches.influxUrl;
        http.influx.enabled = !switches.influxUrl->empty();
        if (http.influx.enabled) {
            const publishing::InfluxUrl url = publishing::parseInfluxWriteUrl(http.influx.writeUrl);
            if (!url.ok) {
                problem = "/INFLUX: " + url.problem;
                return nullptr;
            }
        }
    }
    const bool mqttOn = settings.mqtt.enabled && !settings.mqtt.url.empty();
    const bool httpOn =
        http.influx.enabled || http.radmon.enabled || http.gmcmap.enabled || http.safecast.enabled;
    if (!mqttOn && !httpOn) return nullptr;

    const publishing::Secrets secrets = publishing::Secrets::load(publishing::defaultSecretsPath());
    if (!secrets.problem().empty()) err.add(secrets.problem());
    std::optional<publishing::MqttOptions> mqtt;
    if (mqttOn) {
        mqtt = publishing::mqttOptionsFrom(settings, secrets, intervalMs, problem);
        if (!mqtt) return nullptr;
    }

    publishing::OutboxOptions options;
    options.station = mqtt ? mqtt->station : publishing::stationOf(settings);
    options.recordingsFolder = recordingsFolder;
    options.backlogLimit = std::chrono::hours(24 * settings.backlogDays);
    options.statistics = statistics::loadStatisticsSettings();
    options.log = [&err](const std::string& line) { err.add(line); };
    auto outbox = std::make_unique<publishing::Outbox>(std::move(options));
    if (mqtt) outbox->addSink(std::make_unique<publishing::MqttSink>(std::move(*mqtt)));
    std::vector<std::string> problems;
    for (auto& sink : publishing::makeSinks(http, secrets, problems))
        outbox->addSink(std::move(sink));
    for (const std::string& line : problems)
        if (line != secrets.problem()) err.add(line);
    return outbox;
}

}  // namespace vadrel::app
