// SPDX-License-Identifier: GPL-3.0-or-later
// Widget tests run offscreen with a private runtime folder. gtest_discover_tests starts the
// binary without the test environment, so the defaults are set here.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/hang_guard.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        std::string dir = (std::filesystem::temp_directory_path() /
                           ("vadrel-test-runtime-" + std::to_string(getuid())))
                              .string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    // Settings go to a folder of this run, never to the user's own.
    std::string config =
        (std::filesystem::temp_directory_path() / "vadrel-test-config-XXXXXX").string();
    if (!mkdtemp(config.data())) return 1;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Runs record by default: into a private folder, never into the user's.
    const std::string data =
        (std::filesystem::temp_directory_path() / ("vadrel-test-data-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // And so do the publishing positions.
    const std::string state = data + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    vadrel::testing::guardEveryTest();
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    std::filesystem::remove_all(data, ignored);
    return result;
}
