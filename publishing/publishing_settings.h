// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the user sets for publishing, shared by the window and the headless recorder (kept in the
// program's settings file; the password in the secrets file only).
#include <string>

namespace vadrel::publishing {

struct MqttSettings {
    bool enabled = false;
    std::string url;  // mqtt://host[:port] or mqtts://host[:port]
    std::string user;
    std::string caFile;  // empty: the system's CAs
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    std::string topicPrefix;  // empty: vadrel/<station>
};

struct PublishingSettings {
    std::string station;  // empty: from the host name
    int backlogDays = 7;
    MqttSettings mqtt;
};

// The secrets file's key of the broker's password.
inline constexpr const char* kMqttPasswordKey = "mqtt.password";

// The station id from this machine's host name (stationIdFromHostName).
std::string hostStationId();
// The station a run uses: the setting, else hostStationId().
std::string stationOf(const PublishingSettings& settings);

}  // namespace vadrel::publishing
