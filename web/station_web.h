// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's web server as one part: the recordings folder, the site and the server on its
// own thread, fed by a StationFeed. Off unless made; on an address other than the loopback only
// with an access token.
#include <memory>
#include <string>

#include "web/http_server.h"
#include "web/station_feed.h"

namespace vadrel::web {

struct WebOptions {
    ServerAddress address;
    std::string tokenFile;  // needed on any address but the loopback
    std::string recordingsFolder;
    ServerLimits limits;
};

class StationWeb {
  public:
    // Check problem(): empty when the server runs.
    StationWeb(StationFeed& feed, WebOptions options);
    ~StationWeb();
    StationWeb(const StationWeb&) = delete;
    StationWeb& operator=(const StationWeb&) = delete;

    const std::string& problem() const { return problem_; }
    uint16_t port() const;
    HttpServer::Counters counters() const;

  private:
    struct Parts;
    StationFeed& feed_;
    std::string problem_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vadrel::web
