// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing end to end: headless stations (the program itself) on simulated tubes, a Mosquitto
// of the benchmark's own on 127.0.0.1, a subscriber that keeps every interval. Prints one of
//   publish rate_hz=R seconds=S rows=N published=P lag_p99_ms=Q max_lag_ms=M
//   publish_outage down_s=D interval_ms=I rows=N delivered=P missing=0 duplicates=U catch_up_ms=C
//   fleet stations=K interval_ms=I seconds=S messages=N missing=0 cpu_pct_per_station=X
//         rss_mb_per_station=Y
// (--outage SECONDS, --fleet STATIONS; --seconds, --rate). The lag is from an interval's end
// (its row's time) to its arrival at the subscriber: the recording's sync, the publisher and the
// broker together.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "publishing/broker.h"
#include "recording/recording_reader.h"
#include "support/temp_dir.h"

using namespace vadrel;
using namespace std::chrono_literals;

namespace {

struct Station {
    std::string home;
    pid_t pid = -1;
};

Station startStation(const std::string& home, const std::vector<std::string>& switches) {
    std::filesystem::create_directories(home);
    return {home, testing::spawnHeadless(VADREL_PROGRAM, home, switches, home + "/stderr")};
}

void stopStation(Station& station) {
    if (station.pid <= 0) return;
    ::kill(station.pid, SIGTERM);
    ::waitpid(station.pid, nullptr, 0);
    station.pid = -1;
}

// utime + stime in seconds, and the resident set in MB.
std::pair<double, double> usage(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double rssMb = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) rssMb = std::stod(line.substr(6)) / 1024;
    return {static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)), rssMb};
}

std::string field(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    auto at = json.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// (station, run, row) of every row the stations recorded.
std::set<std::tuple<std::string, std::string, int64_t>> recordedRows(
    const std::vector<Station>& stations, const std::vector<std::string>& ids) {
    std::set<std::tuple<std::string, std::string, int64_t>> rows;
    for (std::size_t s = 0; s < stations.size(); ++s) {
        const std::string folder = stations[s].home + "/DATA/vadrel-terminal/recordings";
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto recording = recording::readRecording(entry.path().string());
            for (std::size_t i = 0; i < recording.rows.size(); ++i)
                rows.emplace(ids[s], entry.path().stem().string(), static_cast<int64_t>(i) + 1);
        }
    }
    return rows;
}

struct Tally {
    std::size_t messages = 0;
    std::set<std::tuple<std::string, std::string, int64_t>> distinct;
    std::vector<int64_t> lags;
};

Tally tally(const testing::Subscriber& subscriber) {
    Tally t;
    for (const auto& m : subscriber.messages()) {
        if (m.topic.size() < 9 || m.topic.compare(m.topic.size() - 9, 9, "/interval") != 0) continue;
        ++t.messages;
        const std::tuple key{field(m.payload, "station"), field(m.payload, "run"),
                             std::stoll(field(m.payload, "row"))};
        if (!t.distinct.insert(key).second) continue;
        int64_t end = 0;
        if (recording::parseIsoUtc(field(m.payload, "end"), end)) t.lags.push_back(m.atUnixMs - end);
    }
    std::sort(t.lags.begin(), t.lags.end());
    return t;
}

std::size_t missing(const std::set<std::tuple<std::string, std::string, int64_t>>& rows,
                    const Tally& t) {
    std::size_t count = 0;
    for (const auto& row : rows) count += t.distinct.count(row) == 0;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30, rateHz = 10000, outage = 0;
    int fleet = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--rate")) rateHz = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--outage")) outage = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--fleet")) fleet = std::atoi(argv[++i]);
    }
    testing::TempDir dir;
    testing::MosquittoBroker broker(dir.file("broker"), {.persistent = true});
    testing::Subscriber subscriber(broker.port(), "bench", "vadrel/#");
    const std::string mqtt = "/MQTT=" + broker.url();

    if (fleet > 0) {
        std::vector<Station> stations;
        std::vector<std::string> ids;
        for (int s = 0; s < fleet; ++s) {
            ids.push_back("st" + std::to_string(s));
            stations.push_back(startStation(dir.file(ids.back()),
                                            {"/PORT=SIM600", "/INTERVAL=1000", mqtt, "/STATION=" + ids.back()}));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double cpu = 0, rss = 0;
        for (const Station& station : stations) {
            const auto [used, resident] = usage(station.pid);
            cpu += used;
            rss += resident;
        }
        for (Station& station : stations) stopStation(station);
        std::this_thread::sleep_for(1s);
        const auto rows = recordedRows(stations, ids);
        const Tally t = tally(subscriber);
        std::printf("fleet stations=%d interval_ms=1000 seconds=%.0f messages=%zu missing=%zu "
                    "cpu_pct_per_station=%.2f rss_mb_per_station=%.1f\n",
                    fleet, seconds, t.messages, missing(rows, t), 100 * cpu / seconds / fleet, rss / fleet);
        return 0;
    }

    std::vector<Station> stations;
    const std::string rate = std::to_string(static_cast<long>(rateHz * 60));
    stations.push_back(startStation(dir.file("st1"), {"/PORT=SIM" + rate + "R", "/INTERVAL=1000", "/NOLOG",
                                                      mqtt, "/STATION=st1"}));
    const std::vector<std::string> ids = {"st1"};
    if (outage > 0) {
        std::this_thread::sleep_for(5s);
        broker.stop();
        std::this_thread::sleep_for(std::chrono::duration<double>(outage));
        broker.start();
        const auto back = std::chrono::steady_clock::now();
        // Caught up: every row recorded so far has arrived.
        const auto recordedAtRestart = recordedRows(stations, ids);
        testing::eventually([&] { return missing(recordedAtRestart, tally(subscriber)) == 0; }, 120s);
        const auto catchUp = std::chrono::steady_clock::now() - back;
        std::this_thread::sleep_for(3s);
        stopStation(stations[0]);
        std::this_thread::sleep_for(1s);
        const auto rows = recordedRows(stations, ids);
        const Tally t = tally(subscriber);
        std::printf("publish_outage down_s=%.0f interval_ms=1000 rows=%zu delivered=%zu missing=%zu "
                    "duplicates=%zu catch_up_ms=%lld\n",
                    outage, rows.size(), t.distinct.size(), missing(rows, t), t.messages - t.distinct.size(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(catchUp).count()));
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopStation(stations[0]);
    std::this_thread::sleep_for(1s);
    const auto rows = recordedRows(stations, ids);
    const Tally t = tally(subscriber);
    const int64_t p99 = t.lags.empty() ? -1 : t.lags[std::min(t.lags.size() - 1, t.lags.size() * 99 / 100)];
    std::printf("publish rate_hz=%.0f seconds=%.0f rows=%zu published=%zu lag_p99_ms=%lld max_lag_ms=%lld\n",
                rateHz, seconds, rows.size(), t.distinct.size(), static_cast<long long>(p99),
                static_cast<long long>(t.lags.empty() ? -1 : t.lags.back()));
    return 0;
}
