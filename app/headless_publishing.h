// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Publishing for the headless recorder: the window's settings, overridden by /MQTT, /STATION and
// /INFLUX, the passwords from the secrets file; state changes as lines on `err` (standard error), which
// must outlive the outbox.
#include <memory>
#include <optional>
#include <string>

#include "app/line_output.h"
#include "publishing/outbox.h"

namespace vadrel::app {

struct HeadlessPublishing {
    std::optional<std::string> mqttUrl;  // /MQTT=; empty text: off
    std::optional<std::string> station;  // /STATION=
    std::optional<std::string> influxUrl;  // /INFLUX=; empty text: off
};

// The outbox with its sinks; null when nothing is to be published. A bad broker address or
// station id or an /INFLUX URL that is no write URL leaves `problem` set (the program then exits with 2).
std::unique_ptr<publishing::Outbox> headlessOutbox(const HeadlessPublishing& switches,
                                                   const std::string& recordingsFolder,
                                                   int32_t intervalMs, LineOutput& err,
                                                   std::string& problem);

}  // namespace vadrel::app
