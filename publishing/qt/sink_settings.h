// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time-series and map sinks' settings kept in the settings file (groups "Influx", "Radmon",
// "GMCmap", "Safecast"; Qt Core only, so the headless recorder reads them too). Secrets are never
// here: they live in the secrets file.
#include "publishing/sink_config.h"

namespace vadrel::publishing {

SinkConfigs loadSinkConfigs();
void saveSinkConfigs(const SinkConfigs& configs);

}  // namespace vadrel::publishing
