// SPDX-License-Identifier: GPL-3.0-or-later
// The program with --headless, end to end on the simulated tube: lines on standard output, the
// recording on disk, a clean end on SIGTERM, and a port that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "recording/recording_reader.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vadrel::testing {
namespace {

// The program started with its output in pipes, XDG_DATA_HOME in a private folder and
// XDG_CONFIG_HOME in its "config" subfolder.
class Program {
  public:
    Program(std::vector<std::string> args, const std::string& dataHome) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
                entry.rfind("XDG_CONFIG_HOME=", 0) == 0)
                continue;  // no display may be needed
            env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome);
        // The kept settings of this test only, never the user's.
        env.push_back("XDG_CONFIG_HOME=" + dataHome + "/config");
        args.insert(args.begin(), VADREL_PROGRAM);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, VADREL_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("posix_spawn failed");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        ::close(err_);
    }

    // Reads standard output until it holds `lines` lines or the program ends; false after
    // `seconds`.
    bool readLines(std::size_t lines, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::count(out.begin(), out.end(), '\n') < static_cast<long>(lines)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!readSome(100)) return false;
        }
        return true;
    }
    // Waits for the end; the exit code, or -1 after `seconds`.
    int wait(double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            readSome(20);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (readSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Lets `seconds` pass reading standard error only: standard output is a reader that stalls.
    void readErrorsOnly(double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{err_, POLLIN, 0};
            if (::poll(&fd, 1, 20) == 1) {
                const ssize_t got = ::read(err_, buffer, sizeof buffer);
                if (got > 0) err.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    // The reader of standard output goes away, as "| head -3" does.
    void closeOutput() {
        ::close(out_);
        out_ = -1;
    }

    std::string out, err;

  private:
    // false at the end of both streams
    bool readSome(int timeoutMs) {
        pollfd fds[2] = {{out_, out_ >= 0 ? short(POLLIN) : short(0), 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) return true;
        bool open = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0) continue;
            if (!(fds[i].revents & (POLLIN | POLLHUP))) {
                open = true;
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
                open = true;
            }
        }
        return open;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

std::vector<std::string> recordingsIn(const std::string& dataHome) {
    std::vector<std::string> files;
    const auto folder = std::filesystem::path(dataHome) / "vadrel-terminal/recordings";
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().string());
    return files;
}

// SIGTERM, SIGINT and SIGHUP (a closed ssh session) each end the run cleanly: every tick is a row,
// and so are the pulses after the last tick, before "# ended".
TEST(Headless, TicksOnStandardOutputARecordingAndACleanEndOnEachStopSignal) {
    const std::pair<const char*, int> stops[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [stop, signalNumber] : stops) {
        SCOPED_TRACE(stop);
        TempDir data;
        Program program({"--headless", "/PORT=SIM600R", "/INTERVAL=1000"}, data.path().string());
        // 10 pulse lines and a tick line a second: three ticks.
        const std::regex tick(R"((\d+):(\d+) (\d+))");
        const std::regex pulseLine(R"(\d+ \d+([.,]\d+)?(E-?\d+)?)");
        std::vector<std::string> ticks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ticks.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            const auto lines = std::count(program.out.begin(), program.out.end(), '\n');
            ASSERT_TRUE(program.readLines(static_cast<std::size_t>(lines) + 1, 30))
                << program.out << program.err;
            ticks.clear();
            std::size_t begin = 0;
            for (std::size_t lf; (lf = program.out.find('\n', begin)) != std::string::npos;
                 begin = lf + 1) {
                const std::string line = program.out.substr(begin, lf - begin);
                if (std::regex_match(line, tick))
                    ticks.push_back(line);
                else
                    EXPECT_TRUE(std::regex_match(line, pulseLine)) << line;
            }
        }
        ASSERT_GE(ticks.size(), 3u) << program.out;
        program.signal(signalNumber);
        EXPECT_EQ(program.wait(20), 0) << program.err;
        // The last pulse line printed is the last pulse counted.
        int32_t lastPulse = 0;
        const std::regex pulseNumber(R"((?:^|\n)(\d+) \d[^\n]*)");
        for (auto it = std::sregex_iterator(program.out.begin(), program.out.end(), pulseNumber);
             it != std::sregex_iterator(); ++it)
            lastPulse = std::stoi((*it)[1]);

        // Regular pulses every 100 ms: 10 a tick, one more or less when a tick's late wake-up
        // meets a pulse.
        int32_t sum = 0;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(ticks[i], m, tick));
            EXPECT_EQ(std::stoi(m[1]), static_cast<int>(i + 1));
            const int pulses = std::stoi(m[3]);
            EXPECT_GE(pulses, 9) << ticks[i];
            EXPECT_LE(pulses, 11) << ticks[i];
            sum += pulses;
            EXPECT_EQ(std::stoi(m[2]), sum) << ticks[i];
        }
        const auto files = recordingsIn(data.path().string());
        ASSERT_EQ(files.size(), 1u);
        const recording::Recording recorded = recording::readRecording(files[0]);
        EXPECT_TRUE(recorded.ended);
        // Every tick printed is recorded (a tick may come between the last read and the end).
        ASSERT_GE(recorded.rows.size(), ticks.size());
        EXPECT_EQ(recorded.rows[ticks.size() - 1].total, sum);
        EXPECT_EQ(recorded.rows.back().total, lastPulse) << "the interval in progress is lost";
    }
}

// Standard output that nobody reads (a paused terminal, "| sleep 30") holds up neither the
// ticks nor the recording nor SIGTERM.
TEST(Headless, AStalledStandardOutputStopsNeitherTheRecordingNorTheEnd) {
    TempDir data;
    // 10,000 pulse lines a second fill the pipe in well under a second.
    Program program({"--headless", "/PORT=SIM600000R", "/INTERVAL=250"}, data.path().string());
    program.readErrorsOnly(4);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0) << program.err;
    const auto files = recordingsIn(data.path().string());
    ASSERT_EQ(files.size(), 1u);
    const recording::Recording recorded = recording::readRecording(files[0]);
    EXPECT_TRUE(recorded.ended);
    // 16 ticks in 4 s; a slow machine starts late.
    EXPECT_GE(recorded.rows.size(), 8u);
}

// A reader that goes away ("| head -3") ends the log's lines, said once, not the run.
TEST(Headless, AClosedStandardOutputEndsTheLinesNotTheRecording) {
    TempDir data;
    Program program({"--headless", "/PORT=SIM6000R", "/INTERVAL=250"}, data.path().string());
    ASSERT_TRUE(program.readLines(3, 30)) << program.err;
    program.closeOutput();
    program.readErrorsOnly(1.5);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0) << program.err;
    const std::string closed = "Die Standardausgabe ist geschlossen";
    const auto said = program.err.find(closed);
    ASSERT_NE(said, std::string::npos) << program.err;
    EXPECT_EQ(program.err.find(closed, said + 1), std::string::npos) << program.err;
    const auto files = recordingsIn(data.path().string());
    ASSERT_EQ(files.size(), 1u);
    const recording::Recording recorded = recording::readRecording(files[0]);
    EXPECT_TRUE(recorded.ended);
    EXPECT_GE(recorded.rows.size(), 4u);
}

// Hundreds of SIGTERMs at once, some during the shut-down: a clean end, never a hang.
TEST(Headless, ABurstOfSignalsEndsTheRunCleanlyOnce) {
    TempDir data;
    Program program({"--headless", "/PORT=SIM600R", "/INTERVAL=200"}, data.path().string());
    ASSERT_TRUE(program.readLines(3, 30)) << program.err;
    for (int i = 0; i < 2000; ++i) program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0) << program.err;
    const auto files = recordingsIn(data.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(recording::readRecording(files[0]).ended);
}

// A pseudo-terminal opens but has no modem lines to watch: the run's failure line is an error,
// on standard error, and standard output stays empty.
TEST(Headless, ThePortsFailureLineGoesToStandardError) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here: " << std::strerror(errno);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string pty = ::ptsname(master);
    TempDir data;
    Program program({"--headless", "/PORT=" + pty, "/NOREC"}, data.path().string());
    const int code = program.wait(30);
    ::close(master);
    EXPECT_EQ(code, 1) << program.err;
    EXPECT_NE(program.err.find("oops, Error setting EventMask"), std::string::npos) << program.err;
    EXPECT_EQ(program.out, "");
}

// A recording that never reached the disk during the whole run is a failed run.
TEST(Headless, ARecordingThatNeverWorkedEndsWithANonZeroCode) {
    TempDir data;
    std::ofstream(data.file("file")) << "x";
    // The recordings folder would lie below a regular file.
    Program program({"--headless", "/PORT=SIM600R", "/INTERVAL=200"}, data.file("file"));
    ASSERT_TRUE(program.readLines(3, 30)) << program.err;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 3) << program.err;
    EXPECT_NE(program.err.find("Not a directory"), std::string::npos) << program.err;
    EXPECT_NE(program.err.find("Die Aufzeichnung konnte während des ganzen Laufs nicht"),
              std::string::npos)
        << program.err;
}

TEST(Headless, NoLogAndNoRecLeaveTickLinesOnlyAndNoFile) {
    TempDir data;
    Program program({"--headless", "-port=SIM600R", "/INTERVAL=300", "/NOLOG", "-norec"},
                    data.path().string());
    ASSERT_TRUE(program.readLines(2, 30)) << program.out << program.err;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_TRUE(std::regex_search(program.out, std::regex(R"(^1:\d+ \d+\n2:\d+ \d+\n)")))
        << program.out;
    EXPECT_TRUE(recordingsIn(data.path().string()).empty());
}

// The recorder's ticks keep the interval: at 1,000 regular pulses a second, the first tick of
// 2,000 ms holds 2,000 pulses, where a coarse timer fires up to 5 % early or late.
TEST(Headless, TicksKeepTheIntervalSoTheirCountsAreExact) {
    TempDir data;
    Program program({"--headless", "/PORT=SIM60000R", "/INTERVAL=2000", "/NOLOG", "/NOREC"},
                    data.path().string());
    ASSERT_TRUE(program.readLines(1, 30)) << program.out << program.err;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20), 0) << program.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(program.out, m, std::regex(R"(^1:\d+ (\d+)\n)"))) << program.out;
    // A late wake-up on a busy machine adds a pulse a millisecond.
    EXPECT_NEAR(std::stoi(m[1]), 2000, 40) << program.out;
}

// The statistics window's kept threshold holds for the recorder too: its alarm changes are
// lines on standard error, and standard output keeps the log's lines only.
TEST(Headless, AlarmChangesOfTheKeptThresholdGoToStandardError) {
    for (const bool thresholdBelowTheRate : {true, false}) {
        SCOPED_TRACE(thresholdBelowTheRate);
        TempDir data;
        const auto settings = data.path() / "config/vadrel-terminal";
        std::filesystem::create_directories(settings);
        // SIM600R is 600 CPM: 4.4 uSv/h with the J305's 135 CPM per uSv/h.
        std::ofstream(settings / "vadrel-terminal.conf")
            << "[Statistik]\ntube=J305\nthresholdMicroSvPerHour="
            << (thresholdBelowTheRate ? "0.5" : "50") << "\n";
        Program program({"--headless", "/PORT=SIM600R", "/INTERVAL=500", "/NOLOG", "/NOREC"},
                        data.path().string());
        ASSERT_TRUE(program.readLines(3, 30)) << program.out << program.err;
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(20), 0) << program.err;
        const std::regex raised(R"((^|\n)\[0:00:0\d\] Alarm: [^\n]+\n)");
        EXPECT_EQ(std::regex_search(program.err, raised), thresholdBelowTheRate) << program.err;
        EXPECT_EQ(program.out.find("Alarm"), std::string::npos) << program.out;
    }
}

TEST(Headless, APortThatCannotBeOpenedOrABadIntervalEndsAtOnceWithTheReason) {
    TempDir data;
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--headless", "/PORT=" + data.file("no-such-device")}, 1, "Kann Comport COM/"},
        {{"--headless", "/PORT=SIM", "/INTERVAL=abc"}, 2, "\"abc\""},
        {{"--headless", "/PORT=SIM", "/INTERVAL=0"}, 2, "\"0\""},
        // The window ignores switches it does not know; the recorder must not run for days at
        // the default interval because of a typo.
        {{"--headless", "/PORT=SIM", "/INTERVALL=1000"},
         2,
         "Unbekannter Schalter \"/INTERVALL=1000\""},
        {{"--headless", "/PORT=SIM", "/DATA=m.txt"}, 2, "Usage: vadrel-terminal"},
        {{"--headless", "/PORT=SIM", "/HTTP=localhost:8090"}, 2, "/HTTP: \"localhost\""},
        {{"--headless", "/PORT=SIM", "/HTTP=127.0.0.1:99999"}, 2, "/HTTP: \"99999\""},
    };
    for (const auto& c : cases) {
        Program program(c.args, data.path().string());
        EXPECT_EQ(program.wait(20), c.code) << c.says;
        EXPECT_NE(program.err.find(c.says), std::string::npos) << program.err;
        EXPECT_TRUE(program.out.empty()) << program.out;
    }
    EXPECT_TRUE(recordingsIn(data.path().string()).empty());
}

}  // namespace
}  // namespace vadrel::testing
