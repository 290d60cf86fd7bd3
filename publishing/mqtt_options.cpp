// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/mqtt_options.h"

#include <charconv>

#include "publishing/interval_message.h"

namespace vadrel::publishing {

std::optional<BrokerAddress> parseBrokerUrl(std::string_view url, std::string& problem) {
    BrokerAddress address;
    std::string_view rest;
    if (url.find('@') != std::string_view::npos) {
        // Not repeated: the text may hold a password.
        problem = "Die Broker-Adresse darf weder Benutzer noch Passwort enthalten; der Benutzer "
                  "gehört in die Einstellungen, das Passwort in die Geheimnisdatei.";
        return std::nullopt;
    }
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        problem = "Die Broker-Adresse \"" + std::string(url) +
                  "\" beginnt nicht mit mqtt:// oder mqtts://.";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::optional<std::string_view> port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            problem = "Die Broker-Adresse \"" + std::string(url) + "\" hat kein schließendes ].";
            return std::nullopt;
        }
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') address.host.clear();
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const auto colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
        for (char c : address.host) {
            const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
            if (!fine) {
                problem = "Die Broker-Adresse \"" + std::string(url) +
                          "\" enthält ein Zeichen, das in keinem Rechnernamen vorkommt.";
                return std::nullopt;
            }
        }
    }
    if (address.host.empty()) {
        problem = "Die Broker-Adresse \"" + std::string(url) + "\" nennt keinen Rechner.";
        return std::nullopt;
    }
    if (port) {
        int value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (port->empty() || error != std::errc() || end != port->data() + port->size() ||
            value < 1 || value > 65535) {
            problem = "Der Port in \"" + std::string(url) + "\" ist keine Zahl von 1 bis 65535.";
            return std::nullopt;
        }
        address.port = value;
    }
    return address;
}

bool validStationId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!fine) return false;
    }
    return true;
}

std::string topicPrefixOf(const MqttOptions& options) {
    return options.topicPrefix.empty() ? "vadrel/" + options.station : options.topicPrefix;
}

std::optional<MqttOptions> mqttOptionsFrom(const PublishingSettings& settings,
                                           const Secrets& secrets, int32_t intervalMs,
                                           std::string& problem) {
    MqttOptions options;
    const auto broker = parseBrokerUrl(settings.mqtt.url, problem);
    if (!broker) return std::nullopt;
    options.broker = *broker;
    options.station = stationOf(settings);
    if (!validStationId(options.station)) {
        problem = "Die Stationskennung \"" + options.station +
                  "\" passt in kein Topic: erlaubt sind 1 bis 64 Zeichen aus A-Z, a-z, 0-9, _ und -.";
        return std::nullopt;
    }
    options.topicPrefix = settings.mqtt.topicPrefix;
    options.user = settings.mqtt.user;
    options.password = secrets.value(kMqttPasswordKey).value_or("");
    options.caFile = settings.mqtt.caFile;
    options.discovery = settings.mqtt.discovery;
    if (!settings.mqtt.discoveryPrefix.empty()) options.discoveryPrefix = settings.mqtt.discoveryPrefix;
    options.intervalMs = intervalMs;
    return options;
}

std::vector<std::pair<std::string, std::string>> discoveryMessages(const MqttOptions& options) {
    const std::string prefix = topicPrefixOf(options);
    const std::string device = "{\"identifiers\":[" + jsonString("vadrel_" + options.station) +
                               "],\"name\":" + jsonString("Vadrel Terminal " + options.station) +
                               ",\"model\":\"Zählrohr-Station\",\"manufacturer\":\"Vadrel\","
                               "\"sw_version\":" +
                               jsonString(options.softwareVersion) + "}";
    const int64_t expire = std::max<int64_t>(1, (3 * int64_t{options.intervalMs} + 999) / 1000);
    struct Sensor {
        const char* component;
        const char* key;
        const char* name;
        const char* extra;  // the sensor's own fields, each with a leading comma
    };
    const Sensor sensors[] = {
        {"sensor", "cpm", "Zählrate",
         ",\"value_template\":\"{{ value_json.cpm }}\",\"unit_of_measurement\":\"CPM\","
         "\"state_class\":\"measurement\",\"icon\":\"mdi:radioactive\""},
        // No device class: none of Home Assistant's has µSv/h as its unit.
        {"sensor", "dose_rate", "Dosisleistung",
         ",\"value_template\":\"{{ value_json.usv_h }}\",\"unit_of_measurement\":\"µSv/h\","
         "\"state_class\":\"measurement\",\"icon\":\"mdi:radioactive\""},
        {"sensor", "pulses", "Impulse",
         ",\"value_template\":\"{{ value_json.total }}\",\"state_class\":\"total_increasing\","
         "\"icon\":\"mdi:counter\""},
        {"binary_sensor", "alarm", "Alarm",
         ",\"value_template\":\"{{ 'ON' if value_json.alarm else 'OFF' }}\","
         "\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"device_class\":\"safety\""},
        {"binary_sensor", "no_pulses", "Keine Impulse",
         ",\"value_template\":\"{{ 'ON' if value_json.no_pulses else 'OFF' }}\","
         "\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"device_class\":\"problem\""},
    };
    std::vector<std::pair<std::string, std::string>> messages;
    for (const Sensor& sensor : sensors) {
        const std::string id = "vadrel_" + options.station + "_" + sensor.key;
        std::string json = "{\"name\":" + jsonString(sensor.name) + ",\"unique_id\":" +
                           jsonString(id) + ",\"object_id\":" + jsonString(id) +
                           ",\"state_topic\":" + jsonString(prefix + "/state") +
                           ",\"availability_topic\":" + jsonString(prefix + "/status") +
                           ",\"payload_available\":\"online\",\"payload_not_available\":"
                           "\"offline\",\"expire_after\":" +
                           std::to_string(expire) + sensor.extra + ",\"device\":" + device + "}";
        messages.emplace_back(options.discoveryPrefix + "/" + sensor.component + "/" +
                                  options.station + "/" + sensor.key + "/config",
                              std::move(json));
    }
    return messages;
}

}  // namespace vadrel::publishing
