// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the MQTT sink needs to know: the broker's address, the station, the topics, the
// credentials and the Home Assistant discovery; and the discovery's messages themselves.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publishing/publishing_settings.h"
#include "publishing/secrets.h"

namespace vadrel::publishing {

struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 1883;
};

// "mqtt://host[:port]" or "mqtts://host[:port]" (a name, an IPv4 address or "[IPv6]"); empty with
// the reason in `problem` (German) for anything else.
std::optional<BrokerAddress> parseBrokerUrl(std::string_view url, std::string& problem);
// A station id fits in a topic and a file name: [A-Za-z0-9_-], 1 to 64 characters.
bool validStationId(std::string_view id);

struct MqttOptions {
    BrokerAddress broker;
    std::string station = "station";
    std::string topicPrefix;  // empty: "vadrel/<station>"
    std::string user;
    std::string password;  // from the secrets file only
    std::string caFile;    // empty: the system's CAs (for mqtts)
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    int32_t intervalMs = 1000;  // the availability of each sensor: about three intervals
    std::string softwareVersion = "1.0";
    std::chrono::milliseconds ackTimeout{10000};
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds maxReconnectDelay{5000};
};

std::string topicPrefixOf(const MqttOptions& options);

// The sink's options from what the user set and the secrets file; empty with the reason
// (German) when the broker's address or the station id cannot work.
std::optional<MqttOptions> mqttOptionsFrom(const PublishingSettings& settings,
                                           const Secrets& secrets, int32_t intervalMs,
                                           std::string& problem);

// The retained configuration messages: (topic, JSON), one per sensor.
std::vector<std::pair<std::string, std::string>> discoveryMessages(const MqttOptions& options);

}  // namespace vadrel::publishing
