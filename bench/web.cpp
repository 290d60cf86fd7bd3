// SPDX-License-Identifier: GPL-3.0-or-later
// The station's web server under load while the chain runs: a headless run on a simulated tube
// at 10,000 pulses a second with its web page on 127.0.0.1, 100 clients polling /api/state on
// keep-alive connections and 10 event-stream clients. Prints
//   web clients=100 requests_per_s=R p99_ms=Q chain_counted=C chain_produced=P
// chain_counted must equal chain_produced: the load delays no pulse.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_run.h"
#include "app/line_output.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"
#include "web/http_client.h"

namespace bench = vadrel::bench;

namespace {

int connectOrNot(uint16_t port) {
    try {
        return vadrel::web::testing::connectLocal(port, 5);
    } catch (const std::exception&) {
        return -1;
    }
}

// One answer with a Content-Length on a keep-alive connection; false when it broke.
bool readAnswer(int fd, std::string& buffer) {
    for (;;) {
        auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > end) return false;
            std::size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            if (buffer.size() >= end + 4 + length) {
                buffer.erase(0, end + 4 + length);
                return true;
            }
        }
        char chunk[16384];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    double rateHz = 10000, seconds = 20;
    int clients = 100, eventClients = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) rateHz = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--clients") && i + 1 < argc) clients = std::atoi(argv[++i]);
    }
    bench::useOffscreenPlatform();
    static std::string data = "/tmp/vadrel-bench-web-XXXXXX";
    if (!mkdtemp(data.data())) return 1;
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnRegularTube(rateHz, tube);

    vadrel::app::HeadlessOptions run;
    run.portText = "SIM";
    run.intervalText = "1000";
    run.recordingFolder = data + "/recordings";
    run.webAddress = "127.0.0.1:0";
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vadrel::app::LineOutput out(devNull, "Standardausgabe", -1);
    vadrel::app::LineOutput err(STDERR_FILENO, "Standardfehlerausgabe", -1);
    vadrel::app::HeadlessRun headless(run, out, err);
    if (!headless.start()) return 1;
    const uint16_t port = headless.webPort();
    bench::runFor(1.5);  // a first interval for /api/state

    std::atomic<bool> stop{false};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    std::atomic<uint64_t> answered{0}, failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < eventClients; ++c) {
        threads.emplace_back([&] {
            int fd = connectOrNot(port);
            const char request[] = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
            ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
            char chunk[4096];
            while (!stop && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(fd);
        });
    }
    const auto begin = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            std::string buffer;
            int fd = connectOrNot(port);
            const char request[] = "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n";
            while (!stop) {
                auto sent = std::chrono::steady_clock::now();
                if (fd < 0 || ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0 ||
                    !readAnswer(fd, buffer)) {
                    ++failed;
                    if (fd >= 0) ::close(fd);
                    buffer.clear();
                    fd = connectOrNot(port);
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - sent)
                                   .count());
                ++answered;
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(latencyMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    bench::runFor(seconds);
    stop = true;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (auto& t : threads) t.join();

    // The tube stops; everything it produced must have been counted.
    vadrel::serial::EscapeCommFunction(tube, vadrel::serial::LineCommand::CLRRTS);
    auto& shared = headless.runContext().values;
    bench::runUntil(
        [&] {
            return static_cast<uint64_t>(shared.pulseCount.load()) >= bench::pulsesWatched(*tube);
        },
        10);
    const uint64_t counted = static_cast<uint64_t>(shared.pulseCount.load());
    const uint64_t produced = bench::pulsesWatched(*tube);
    headless.stop();

    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    std::printf(
        "web clients=%d requests_per_s=%.0f p99_ms=%.2f chain_counted=%llu "
        "chain_produced=%llu\n",
        clients, static_cast<double>(answered.load()) / elapsed, p99,
        static_cast<unsigned long long>(counted), static_cast<unsigned long long>(produced));
    if (failed)
        std::fprintf(stderr, "web: %llu requests failed\n",
                     static_cast<unsigned long long>(failed.load()));
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    return counted == produced ? 0 : 1;
}
