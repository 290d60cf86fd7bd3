#include "app/headless_publishing.h"

#include "publishing/mqtt_sink.h"
#include "publishing/qt/publishing_settings_store.h"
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
    if (!settings.mqtt.enabled || settings.mqtt.url.empty()) return nullptr;

    const publishing::Secrets secrets = publishing::Secrets::load(publishing::defaultSecretsPath());
    if (!secrets.problem().empty()) err.add(secrets.problem());
    auto mqtt = publishing::mqttOptionsFrom(settings, secrets, intervalMs, problem);
    if (!mqtt) return nullptr;

    publishing::OutboxOptions options;
    options.station = mqtt->station;
    options.recordingsFolder = recordingsFolder;
    options.backlogLimit = std::chrono::hours(24 * settings.backlogDays);
    options.statistics = statistics::loadStatisticsSettings();
    options.log = [&err](const std::string& line) { err.add(line); };
    auto outbox = std::make_unique<publishing::Outbox>(std::move(options));
    outbox->addSink(std::make_unique<publishing::MqttSink>(std::move(*mqtt)));
    return outbox;
}

}  // namespace vadrel::app
