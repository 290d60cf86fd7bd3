// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/publishing_settings.h"

#include <limits.h>
#include <unistd.h>

#include "publishing/interval_message.h"

namespace vadrel::publishing {

std::string hostStationId() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return stationIdFromHostName(name);
}

std::string stationOf(const PublishingSettings& settings) {
    return settings.station.empty() ? hostStationId() : settings.station;
}

}  // namespace vadrel::publishing
