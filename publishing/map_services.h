// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three radiation maps on the shared minute logic of MapSink: radmon.org, GMCmap, Safecast.
// Base URLs are settings, so a test points them at a fake on 127.0.0.1.
#include <optional>
#include <string>

#include "publishing/map_sink.h"
#include "publishing/secrets.h"

namespace vadrel::publishing {

struct RadmonSettings {
    std::string baseUrl = "https://radmon.org";
    std::string user;
    std::string password;  // the station's data-sending password (secret radmon.password)
};

// GET <base>/radmon.php?function=submit&user=…&password=…&value=<CPM>&unit=CPM
//     &datetime=<YYYY-MM-DD HH:MM:SS, UTC>
class RadmonSink : public MapSink {
  public:
    RadmonSink(RadmonSettings settings, MapTiming timing = {}, HttpOptions http = {});
    std::string name() const override { return "radmon"; }
    std::string label() const override { return "radmon.org"; }

  protected:
    HttpRequest request(const MapReading& reading) const override;
    std::string settingsProblem() const override;
    // radmon.org answers a wrong user or password with HTTP 200 and the words "Incorrect login".
    bool answerRefuses(const std::string& body) const override;

  private:
    RadmonSettings settings_;
};

struct GmcmapSettings {
    std::string baseUrl = "https://www.gmcmap.com";
    std::string accountId;  // AID
    std::string deviceId;   // GID (the Geiger counter's id)
};

// GET <base>/log2.asp?AID=…&GID=…&CPM=…&ACPM=…&uSV=…; the map takes no time, so only the newest
// minute is sent and no backlog.
class GmcmapSink : public MapSink {
  public:
    GmcmapSink(GmcmapSettings settings, MapTiming timing = {}, HttpOptions http = {});
    std::string name() const override { return "gmcmap"; }
    std::string label() const override { return "GMCmap"; }
    bool takesBacklog() const override { return false; }

  protected:
    HttpRequest request(const MapReading& reading) const override;
    std::string settingsProblem() const override;

  private:
    GmcmapSettings settings_;
};

struct SafecastSettings {
    std::string baseUrl = "https://api.safecast.org";
    std::string apiKey;  // secret safecast.api_key
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string deviceId;
};

// POST <base>/measurements.json?api_key=… with
// {"latitude":…,"longitude":…,"value":<cpm>,"unit":"cpm","captured_at":"…Z","device_id":…}
class SafecastSink : public MapSink {
  public:
    SafecastSink(SafecastSettings settings, MapTiming timing = {}, HttpOptions http = {});
    std::string name() const override { return "safecast"; }
    std::string label() const override { return "Safecast"; }

  protected:
    HttpRequest request(const MapReading& reading) const override;
    std::string settingsProblem() const override;

  private:
    SafecastSettings settings_;
};

// "2026-12-25 17:01:00" (UTC, whole seconds) and "2026-12-25T17:01:00Z".
std::string utcSeconds(int64_t unixMs, char separator);

}  // namespace vadrel::publishing
