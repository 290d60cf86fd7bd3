// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the station's server answers: the page, its API, the event stream, the recordings and
// /metrics. Read-only; with a token set, every request must bring it.
#include <atomic>
#include <string>

#include "web/http_server.h"
#include "web/recording_shelf.h"
#include "web/station_feed.h"

namespace vadrel::web {

class StationSite final : public FeedListener {
  public:
    // `token` empty: none is asked for (the loopback address only).
    StationSite(StationFeed& feed, RecordingShelf& shelf, std::string token);
    ~StationSite() override;
    StationSite(const StationSite&) = delete;
    StationSite& operator=(const StationSite&) = delete;

    // On the server's thread.
    HttpResponse handle(const HttpRequest& request);
    // Where new intervals go as events; nullptr: nowhere.
    void setServer(HttpServer* server) { server_ = server; }

    void intervalAdded(const publishing::IntervalMessage& message) override;
    void runChanged() override;

  private:
    bool authorized(const HttpRequest& request) const;
    HttpResponse station() const;
    HttpResponse intervals(const HttpRequest& request) const;
    HttpResponse recordings();
    HttpResponse download(const std::string& name);

    StationFeed& feed_;
    RecordingShelf& shelf_;
    std::string token_;
    std::atomic<HttpServer*> server_{nullptr};
};

// The page: one HTML document with its style and script inside.
const std::string& stationPage();

}  // namespace vadrel::web
