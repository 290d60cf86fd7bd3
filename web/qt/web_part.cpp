// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/qt/web_part.h"

#include "publishing/qt/publishing_settings_store.h"

namespace vadrel::web {

WebPart::WebPart(WebPartSources sources)
    : recordingsFolder_(std::move(sources.recordingsFolder)),
      // The sinks' station id: the kept one, else the host's.
      feed_(publishing::stationOf(publishing::loadPublishingSettings()), "Vadrel Terminal 1.0") {
    const bool recorded = sources.run.recorded;
    runFeed_ = std::make_unique<RunFeed>(feed_, sources.statistics, std::move(sources.run));
    runAttached_ = sources.attachToRun(*runFeed_);
    if (recorded) rowsAttached_ = sources.durableRows.attach(*runFeed_);
}

WebPart::~WebPart() = default;

std::string WebPart::apply(const WebSettings& settings) {
    if (web_ && settings == applied_) return {};
    web_.reset();
    applied_ = {};
    if (!settings.enabled) return {};
    WebOptions options;
    std::string problem;
    if (!parseServerAddress(settings.address, options.address, problem)) return problem;
    options.tokenFile = settings.tokenFile;
    options.recordingsFolder = recordingsFolder_;
    auto web = std::make_unique<StationWeb>(feed_, std::move(options));
    if (!web->problem().empty()) return web->problem();
    web_ = std::move(web);
    applied_ = settings;
    return {};
}

}  // namespace vadrel::web
