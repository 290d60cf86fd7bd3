// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The headless program as a station in a test: every XDG folder in a home of its own, standard
// error kept in a file, its recordings read back.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "recording/recording_reader.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "tests/publishing/broker.h"

namespace vadrel::testing {

// The program with every XDG folder in `home`, standard error kept in a file.
class Station {
  public:
    Station(const std::string& home, const std::vector<std::string>& switches)
        : errPath_(home + "/stderr"),
          pid_(spawnHeadless(VADREL_PROGRAM, home, switches, errPath_)) {}
    ~Station() { kill(SIGKILL); }
    // The exit code after the signal (or by itself), -1 when it did not end in time.
    int kill(int signal) {
        if (pid_ <= 0) return code_;
        if (signal != 0) ::kill(pid_, signal);
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    std::string err() const { return readBytes(errPath_); }

  private:
    std::string errPath_;
    pid_t pid_ = -1;
    int code_ = -1;
};

inline std::vector<std::string> recordings(const std::string& home) {
    std::vector<std::string> files;
    const std::string folder = home + "/DATA/vadrel-terminal/recordings";
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The rows on disk so far (a file just created may not have its header yet).
inline std::size_t rowsRecorded(const std::string& home) {
    std::size_t rows = 0;
    for (const std::string& path : recordings(home)) {
        try {
            rows += recording::readRecording(path).rows.size();
        } catch (const PlatformError&) {
        }
    }
    return rows;
}

}  // namespace vadrel::testing
