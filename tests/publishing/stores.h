// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real stores the tests write to, each started on a free port on 127.0.0.1 in a folder of its
// own: VictoriaMetrics and InfluxDB 1.x (with authentication and a user made by the test).
#include <map>
#include <regex>
#include <string>

#include "local_service.h"
#include "publishing/http_client.h"

namespace vadrel::publishing::testing {

// The samples of one series, by time.
using Samples = std::map<int64_t, std::vector<double>>;

// The numbers of a JSON array that follows `key` in `line`: "values":[1,2.5] -> {1, 2.5}.
inline std::vector<double> numbersAfter(const std::string& line, const std::string& key) {
    std::vector<double> out;
    auto at = line.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    at = line.find('[', at) + 1;
    auto end = line.find(']', at);
    std::string list = line.substr(at, end - at);
    std::size_t pos = 0;
    while (pos < list.size()) {
        auto comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        out.push_back(std::stod(list.substr(pos, comma - pos)));
        pos = comma + 1;
    }
    return out;
}

// What each store has: a folder of its own, a free port, its process.
class LocalStore {
  public:
    bool started() const { return started_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  protected:
    vadrel::testing::TempDir folder_;
    int port_ = freePort();
    ChildProcess process_;
    bool started_ = false;
};

class VictoriaMetrics : public LocalStore {
  public:
    VictoriaMetrics() { start(); }
    void start() {
        process_.start({"victoria-metrics", "-httpListenAddr=127.0.0.1:" + std::to_string(port_),
                        "-storageDataPath=" + folder_.file("data"), "-retentionPeriod=100y",
                        // a point written again replaces itself, as in InfluxDB
                        "-dedup.minScrapeInterval=1ms", "-loggerLevel=ERROR"},
                       folder_.file("output"));
        started_ = eventually([&] { return portAnswers(port_); }, 20s);
    }
    void stop() { process_.stop(); }
    std::string writeUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/write"; }

    // Every sample of the metric "radiation_<field>" (all series), by time.
    Samples exported(const std::string& field) {
        HttpClient http;
        HttpRequest request;
        request.url = base() + "/internal/force_flush";
        http.send(request);
        request.url = base() + "/api/v1/export?match%5B%5D=radiation_" + field;
        HttpResponse response = http.send(request);
        Samples out;
        std::size_t at = 0;
        while (at < response.body.size()) {
            auto end = response.body.find('\n', at);
            if (end == std::string::npos) end = response.body.size();
            std::string line = response.body.substr(at, end - at);
            at = end + 1;
            auto values = numbersAfter(line, "values");
            auto times = numbersAfter(line, "timestamps");
            for (std::size_t i = 0; i < times.size() && i < values.size(); ++i)
                out[static_cast<int64_t>(times[i])].push_back(values[i]);
        }
        return out;
    }
};

class InfluxDb1 : public LocalStore {
  public:
    static constexpr const char* kPassword = "s3cr=t&pw";
    InfluxDb1() {
        vadrel::testing::writeBytes(folder_.file("influxdb.conf"),
                                    "reporting-disabled = true\n"
                                    "bind-address = \"127.0.0.1:" +
                                        std::to_string(freePort()) +
                                        "\"\n"
                                        "[meta]\n  dir = \"" +
                                        folder_.file("meta") +
                                        "\"\n"
                                        "[data]\n  dir = \"" +
                                        folder_.file("data") +
                                        "\"\n"
                                        "  wal-dir = \"" +
                                        folder_.file("wal") +
                                        "\"\n  query-log-enabled = false\n"
                                        "[http]\n  bind-address = \"127.0.0.1:" +
                                        std::to_string(port_) +
                                        "\"\n"
                                        "  log-enabled = false\n  auth-enabled = true\n"
                                        "[monitor]\n  store-enabled = false\n"
                                        "[continuous_queries]\n  enabled = false\n"
                                        "[subscriber]\n  enabled = false\n");
        process_.start({"influxd", "-config", folder_.file("influxdb.conf")},
                       folder_.file("output"));
        started_ = eventually([&] { return portAnswers(port_); }, 10s);
        if (!started_) return;
        // The first user may be made without logging in; everything after needs it.
        query("CREATE USER admin WITH PASSWORD 's3cr=t&pw' WITH ALL PRIVILEGES", false);
        query("CREATE DATABASE radiation");
        query("CREATE DATABASE hour WITH DURATION 1h");
    }

    HttpResponse query(const std::string& statement, bool logIn = true,
                       const std::string& db = "") {
        HttpClient http;
        HttpRequest request;
        request.method = "POST";
        request.url = base() + "/query?epoch=ms&db=" + db + "&q=" + urlEncode(statement);
        if (logIn) request.user = "admin", request.password = kPassword;
        return http.send(request);
    }
    // Time and pulses of every point in `db`.
    std::map<int64_t, int64_t> pulses(const std::string& db) {
        std::map<int64_t, int64_t> out;
        std::string body = query("SELECT pulses FROM radiation", true, db).body;
        auto at = body.find("\"values\":[");
        if (at == std::string::npos) return out;
        static const std::regex point(R"(\[(\d+),(-?\d+)\])");
        for (auto it = std::sregex_iterator(body.begin() + static_cast<std::ptrdiff_t>(at),
                                            body.end(), point);
             it != std::sregex_iterator(); ++it)
            out[std::stoll((*it)[1])] = std::stoll((*it)[2]);
        return out;
    }
};

}  // namespace vadrel::publishing::testing
