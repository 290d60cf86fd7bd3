// SPDX-License-Identifier: GPL-3.0-or-later
// The pulse chain with the recording on (the window records by default), and what a program
// killed during a run leaves. Prints
//   recording rate_hz=R seconds=S produced=P counted=C rows=N lag_p99_ms=Q max_lag_ms=M
//   recording_kill rows_expected=E rows_found=F
//   headless_stdout_blocked seconds=S rows_expected=E rows_found=F end_ms=T exit=X
// The kill: the program with --headless at 1,000 ms intervals, SIGKILL after --kill-seconds;
// rows_expected are the tick lines it printed before. Blocked: the program with --headless at
// 1,000 ms intervals and 10,000 pulse lines a second into a pipe that nobody reads, SIGTERM
// after --blocked-seconds; rows_expected are the ticks due by then, rows_found the whole
// intervals on disk, end_ms how long the end took after SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "recording/recording_reader.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"
#include "support/temp_dir.h"

namespace bench = vadrel::bench;

extern char** environ;

namespace {

std::size_t rowsIn(const std::string& folder) {
    std::size_t rows = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        rows += vadrel::recording::readRecording(entry.path().string()).rows.size();
    return rows;
}

void chain(double rateHz, double seconds) {
    vadrel::testing::TempDir folder;
    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnRegularTube(rateHz, tube);
    auto start = bench::windowOptions("recording");
    start.recordingFolder = folder.path().string();
    vadrel::app::TForm1 form(std::move(start));
    form.eIntervall->setText("1000");
    form.FormCreate();
    form.show();
    auto& shared = form.runContext().values;
    form.bLogCtl->click();
    tube->resetLagStats();
    bench::runFor(seconds);
    form.cRTS->setChecked(false);
    bench::runUntil(
        [&] {
            return static_cast<uint64_t>(shared.pulseCount.load()) >= bench::pulsesWatched(*tube);
        },
        10);
    form.bLogCtl->click();
    form.runRecording()->writer().waitWritten(std::chrono::seconds(30));
    const auto lag = tube->lagStats();
    std::printf(
        "recording rate_hz=%.0f seconds=%.0f produced=%llu counted=%d rows=%zu lag_p99_ms=%.3f "
        "max_lag_ms=%.3f\n",
        rateHz, seconds, static_cast<unsigned long long>(bench::pulsesWatched(*tube)),
        shared.pulseCount.load(), rowsIn(folder.path().string()), lag.p99Ns / 1e6, lag.maxNs / 1e6);
    form.close();
}

void kill(double seconds) {
    vadrel::testing::TempDir data;
    const std::string dataHome = "XDG_DATA_HOME=" + data.path().string();
    const std::string output = data.file("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(dataHome.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {VADREL_PROGRAM,   "--headless", "/PORT=SIM600R",
                          "/INTERVAL=1000", "/NOLOG",     nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, VADREL_PROGRAM, &actions, nullptr, const_cast<char**>(argv),
                    env.data()) != 0) {
        std::perror("posix_spawn");
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Every tick line the program printed (with /NOLOG there are no others) is an interval
    // that ended before the kill.
    const std::string printed = vadrel::testing::readBytes(output);
    const auto expected = std::count(printed.begin(), printed.end(), '\n');
    std::printf("recording_kill rows_expected=%ld rows_found=%zu\n", static_cast<long>(expected),
                rowsIn(data.path().string() + "/vadrel-terminal/recordings"));
}

void stdoutBlocked(double seconds) {
    vadrel::testing::TempDir data;
    const std::string dataHome = "XDG_DATA_HOME=" + data.path().string();
    int out[2];
    if (::pipe(out) != 0) {
        std::perror("pipe");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, data.file("stderr").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(dataHome.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {VADREL_PROGRAM, "--headless", "/PORT=SIM600000R", "/INTERVAL=1000",
                          nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, VADREL_PROGRAM, &actions, nullptr, const_cast<char**>(argv),
                    env.data()) != 0) {
        std::perror("posix_spawn");
        return;
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(pid, SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    std::string exitText = "hung";
    while (std::chrono::steady_clock::now() - signalled < std::chrono::seconds(60)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exitText = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                         : "signal" + std::to_string(WTERMSIG(status));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double endMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled)
            .count();
    if (exitText == "hung") {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(out[0]);
    std::size_t whole = 0;
    const std::string folder = data.path().string() + "/vadrel-terminal/recordings";
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            for (const auto& row : vadrel::recording::readRecording(entry.path().string()).rows)
                whole += row.endUnixMs - row.startUnixMs >= 900;
    std::printf(
        "headless_stdout_blocked seconds=%.1f rows_expected=%ld rows_found=%zu "
        "end_ms=%.0f exit=%s\n",
        seconds, static_cast<long>(seconds), whole, endMs, exitText.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    double rateHz = 10000, seconds = 30, killSeconds = 10.5, blockedSeconds = 20.5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) rateHz = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--kill-seconds") && i + 1 < argc)
            killSeconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--blocked-seconds") && i + 1 < argc)
            blockedSeconds = std::atof(argv[++i]);
    }
    bench::useOffscreenPlatform();
    {
        QApplication application(argc, argv);
        chain(rateHz, seconds);
    }
    kill(killSeconds);
    stdoutBlocked(blockedSeconds);
    return 0;
}
