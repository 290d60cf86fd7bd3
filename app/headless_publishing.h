#pragma once
// Publishing for the headless recorder: the window's settings, overridden by /MQTT and /STATION,
// the password from the secrets file; state changes as lines on standard error.
#include <memory>
#include <optional>
#include <string>

#include "publishing/outbox.h"

namespace vadrel::app {

struct HeadlessPublishing {
    std::optional<std::string> mqttUrl;  // /MQTT=; empty text: off
    std::optional<std::string> station;  // /STATION=
};

// The outbox with its sinks; null when nothing is to be published. A bad broker address or
// station id leaves `problem` set (the program then exits with 2).
std::unique_ptr<publishing::Outbox> headlessOutbox(const HeadlessPublishing& switches,
                                                   const std::string& recordingsFolder,
                                                   int32_t intervalMs, std::string& problem);

}  // namespace vadrel::app
