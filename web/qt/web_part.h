#pragma once
// The web page in the main window: the station feed on the window's measurement, and the server
// while the kept settings switch it on.
#include <memory>
#include <string>

#include "acquisition/measurement.h"
#include "acquisition/run_events.h"
#include "recording/recording_writer.h"
#include "statistics/statistics_model.h"
#include "web/qt/web_settings.h"
#include "web/run_feed.h"
#include "web/station_feed.h"
#include "web/station_web.h"

namespace vadrel::web {

struct WebPartSources {
    acquisition::Measurement& measurement;
    acquisition::RunEvents& events;
    statistics::StatisticsSettings statistics;
    RunFeedSources run;
    std::string recordingsFolder;
};

class WebPart {
  public:
    explicit WebPart(WebPartSources sources);
    ~WebPart();

    // Starts, moves or stops the server as `settings` say; empty, else why it could not start.
    std::string apply(const WebSettings& settings);
    // From the recording's writer thread.
    void rowDurable(const recording::DurableRow& row) { runFeed_->rowDurable(row); }
    uint16_t port() const { return web_ ? web_->port() : 0; }

  private:
    std::string recordingsFolder_;
    StationFeed feed_;
    std::unique_ptr<RunFeed> runFeed_;
    std::unique_ptr<StationWeb> web_;
    WebSettings applied_;
};

}  // namespace vadrel::web
