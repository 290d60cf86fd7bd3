// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's figures in Prometheus's text format (version 0.0.4), for a scraper. The dose
// rate's unit is spelled "usv_per_hour": Prometheus's checker refuses "_h" as an abbreviated unit.
#include <optional>
#include <string>

#include "publishing/interval_message.h"
#include "web/station_feed.h"

namespace vadrel::web {

std::string metricsText(const StationInfo& info,
                        const std::optional<publishing::IntervalMessage>& newest);

// A label value with \, " and line ends escaped.
std::string labelValue(const std::string& text);

}  // namespace vadrel::web
