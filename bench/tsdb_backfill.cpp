// SPDX-License-Identifier: GPL-3.0-or-later
// A day of 1 s intervals written to a local VictoriaMetrics after an outage: the recording is on
// the disk, the store was away; from the moment it is back, the publisher sends the backlog from
// the recording through the InfluxDB sink. Prints
//   tsdb_backfill rows=86400 seconds=S points_per_s=P missing=M
// missing: rows of the recording without their point in the store (read back with the export API).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "publishing/influx_sink.h"
#include "publishing/publisher.h"
#include "publishing/stores.h"
#include "recording/recording_format.h"

using namespace vadrel;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 86400;
    if (!publishing::testing::programExists("victoria-metrics")) {
        std::fprintf(stderr, "tsdb_backfill: victoria-metrics is not installed (scripts/setup)\n");
        return 1;
    }
    testing::TempDir dir;
    std::filesystem::create_directories(dir.file("rec"));
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() /
                        1000 * 1000;
    const int64_t firstEnd = now - int64_t(rows) * 1000;
    {
        std::ofstream out(dir.file("rec/2026-12-24_18-00-00.csv"));
        out << recording::headerText({"Vadrel Terminal 1.0", "SIM600R", 1000, firstEnd - 1000});
        for (int i = 0; i < rows; ++i) {
            const int64_t end = firstEnd + int64_t(i) * 1000;
            out << recording::rowText({end - 1000, end, 1000, 10, 10 * (i + 1)});
        }
        out << recording::endedText(now);
    }

    publishing::testing::VictoriaMetrics store;
    if (!store.started()) {
        std::fprintf(stderr, "tsdb_backfill: victoria-metrics did not start\n");
        return 1;
    }
    store.stop();  // the outage

    publishing::InfluxSettings settings;
    settings.writeUrl = store.writeUrl() + "?db=radiation";
    settings.firstRetry = 100ms;
    settings.longestRetry = 200ms;
    publishing::PublisherOptions options;
    options.stateFolder = dir.file("state");
    options.recordingsFolder = dir.file("rec");
    options.station = "st1";
    options.maxRetryDelay = 200ms;
    publishing::Publisher publisher(std::make_unique<publishing::InfluxSink>(settings), options);
    std::this_thread::sleep_for(1s);

    store.start();
    const auto back = std::chrono::steady_clock::now();
    if (!publisher.waitDelivered(600s))
        std::fprintf(stderr, "tsdb_backfill: not delivered within 600 s\n");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();

    publishing::testing::Samples pulses;
    publishing::testing::eventually(
        [&] {
            pulses = store.exported("pulses");
            return pulses.size() >= std::size_t(rows);
        },
        60s);
    int missing = 0;
    for (int i = 0; i < rows; ++i) {
        auto found = pulses.find(firstEnd + int64_t(i) * 1000);
        if (found == pulses.end() || found->second != std::vector<double>{10}) ++missing;
    }
    std::printf("tsdb_backfill rows=%d seconds=%.2f points_per_s=%.0f missing=%d\n", rows, seconds,
                rows / seconds, missing);
    return missing == 0 ? 0 : 1;
}
