// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The web page in the main window: the station feed on the window's measurement, and the server
// while the kept settings switch it on.
#include <memory>
#include <string>

#include <functional>

#include "acquisition/run_observer.h"
#include "recording/attach.h"
#include "statistics/statistics_model.h"
#include "web/qt/web_settings.h"
#include "web/run_feed.h"
#include "web/station_feed.h"
#include "web/station_web.h"

namespace vadrel::web {

struct WebPartSources {
    // Attaches an observer to the window's run (MeasurementRun::attach).
    std::function<Attachment(acquisition::RunObserver&)> attachToRun;
    // The recording's rows on the disk (run.recorded).
    recording::DurableRows& durableRows;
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
    uint16_t port() const { return web_ ? web_->port() : 0; }

  private:
    std::string recordingsFolder_;
    StationFeed feed_;
    std::unique_ptr<RunFeed> runFeed_;
    Attachment runAttached_;
    Attachment rowsAttached_;
    std::unique_ptr<StationWeb> web_;
    WebSettings applied_;
};

}  // namespace vadrel::web
