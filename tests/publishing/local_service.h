// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Servers the publishing tests start on 127.0.0.1: a child process with its output in a file,
// stopped (and, if it will not stop, killed) when the object goes; a free port; bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "local_ports.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vadrel::publishing::testing {

using namespace std::chrono_literals;

// Polls `done` until it holds or `bound` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 30s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

using vadrel::testing::freePort;

// Whether a server answers on `port`.
inline bool portAnswers(int port) {
    return vadrel::testing::portOpen(port);
}

inline bool programExists(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts `argv` with standard output and error appended to `outputFile`; -1 when it cannot.
inline pid_t spawnWithOutput(std::vector<std::string> argv, const std::string& outputFile) {
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(std::vector<std::string> argv, const std::string& outputFile) {
        start(std::move(argv), outputFile);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void start(std::vector<std::string> argv, const std::string& outputFile) {
        stop();
        pid_ = spawnWithOutput(std::move(argv), outputFile);
    }
    bool running() const { return pid_ > 0; }
    // SIGTERM, then SIGKILL after a bound; always reaped.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool gone = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Runs a program to its end; true when it exited with 0.
inline bool runToEnd(std::vector<std::string> argv, const std::string& outputFile) {
    const pid_t pid = spawnWithOutput(std::move(argv), outputFile);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One request as the fake service recorded it.
struct RecordedRequest {
    int64_t unixMs = 0;
    std::string method;
    std::string target;  // path and query
    std::string authorization;
    std::string body;
};

inline std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// fake_service.py in a folder of its own: records requests, answers what `answer` says.
class FakeService {
  public:
    explicit FakeService(bool tls = false, const std::string& cert = {},
                         const std::string& key = {}) {
        std::vector<std::string> argv{"python3", VADREL_FAKE_SERVICE, folder_.path().string()};
        if (tls) argv.insert(argv.end(), {"--tls", cert, key});
        process_.start(argv, folder_.file("output"));
        eventually([&] { return std::filesystem::exists(folder_.file("port")); }, 20s);
        port_ = std::atoi(vadrel::testing::readBytes(folder_.file("port")).c_str());
    }
    int port() const { return port_; }
    std::string base(const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    void answer(int status, const std::string& body) {
        vadrel::testing::writeBytes(folder_.file("answer.new"),
                                    std::to_string(status) + " " + body);
        std::filesystem::rename(folder_.file("answer.new"), folder_.file("answer"));
    }
    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        std::ifstream in(folder_.file("requests"));
        RecordedRequest r;
        std::string body;
        while (in >> r.unixMs >> r.method >> r.target >> r.authorization >> body) {
            r.body = fromHex(body);
            out.push_back(r);
        }
        return out;
    }

  private:
    vadrel::testing::TempDir folder_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace vadrel::publishing::testing
