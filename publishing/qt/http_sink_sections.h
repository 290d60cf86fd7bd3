// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time-series store and the three maps as tabs of "Veröffentlichen" and as sinks of the
// window: each tab is one SinkSettingsWidget, each sink made from the kept settings.
#include "publishing/qt/sink_section.h"

namespace vadrel::publishing {

SinkKind influxSinkKind();
SinkKind radmonSinkKind();
SinkKind gmcmapSinkKind();
SinkKind safecastSinkKind();

}  // namespace vadrel::publishing
