// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/station_web.h"

#include "web/access_token.h"
#include "web/recording_shelf.h"
#include "web/station_site.h"

namespace vadrel::web {

struct StationWeb::Parts {
    Parts(StationFeed& feed, const WebOptions& options, std::string token)
        : shelf(options.recordingsFolder),
          site(feed, shelf, std::move(token)),
          server(
              options.address, [this](const HttpRequest& request) { return site.handle(request); },
              options.limits) {}
    RecordingShelf shelf;
    StationSite site;
    HttpServer server;
};

StationWeb::StationWeb(StationFeed& feed, WebOptions options) : feed_(feed) {
    std::string token;
    if (!options.tokenFile.empty()) {
        problem_ = loadAccessToken(options.tokenFile, token);
        if (!problem_.empty()) return;
    } else if (!isLoopback(options.address.host)) {
        problem_ = "Auf " + options.address.host +
                   " antwortet die Webseite nur mit Zugangs-Token: /HTTP_TOKEN=<Datei> (nur für "
                   "den Besitzer lesbar, chmod 600).";
        return;
    }
    parts_ = std::make_unique<Parts>(feed, options, std::move(token));
    if (!parts_->server.running()) {
        problem_ = "Webseite: " + parts_->server.problem();
        parts_.reset();
        return;
    }
    parts_->site.setServer(&parts_->server);
}

StationWeb::~StationWeb() {
    // No interval may reach the site while its server goes away.
    if (parts_) feed_.setListener(nullptr);
    parts_.reset();
}

uint16_t StationWeb::port() const {
    return parts_ ? parts_->server.port() : 0;
}

HttpServer::Counters StationWeb::counters() const {
    return parts_ ? parts_->server.counters() : HttpServer::Counters{};
}

}  // namespace vadrel::web
