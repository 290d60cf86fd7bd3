// The program with --headless, end to end on the simulated tube: lines on standard output, the
// recording on disk, a clean end on SIGTERM, and a port that cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "recording/recording_reader.h"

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
        ::close(out_);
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

    std::string out, err;

  private:
    // false at the end of both streams
    bool readSome(int timeoutMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) return true;
        bool open = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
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

TEST(Headless, TicksOnStandardOutputARecordingAndACleanEndOnSigterm) {
    for (const char* stop : {"SIGTERM", "SIGINT"}) {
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
        program.signal(std::string(stop) == "SIGTERM" ? SIGTERM : SIGINT);
        EXPECT_EQ(program.wait(20), 0) << program.err;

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
    }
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
