// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a data file of 1,000,000 values through the Qt-free path (read, decode, split into
// lines, chart), and saving a log of 1,000,000 lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "files/log_file.h"
#include "platform/bar_series.h"
#include "platform/line_store.h"
#include "support/fake_series.h"

namespace {

// Only what loading touches, in plain vectors.

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    constexpr int kValues = 1'000'000;
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vadrel-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dataPath = folder + "/data.txt";
    {
        std::mt19937 random(1);
        std::uniform_int_distribution<int> fraction(0, 9999);
        std::string text = "Messung\r\n[DATA]\r\n";
        char line[32];
        for (int i = 0; i < kValues; ++i) {
            const int n = std::snprintf(line, sizeof line, "0,%04d\r\n", fraction(random));
            text.append(line, static_cast<std::size_t>(n));
        }
        FILE* out = std::fopen(dataPath.c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            std::perror(("writing " + dataPath).c_str());
            return 1;
        }
        std::fclose(out);
    }

    vadrel::LineStore memo;
    vadrel::testing::FakeSeries series;
    const auto loadStart = std::chrono::steady_clock::now();
    memo.setText(vadrel::files::readDataFileText(dataPath));
    vadrel::files::scanAndChartData(memo, series);
    const double loadMs = msSince(loadStart);
    std::printf("data_load_core values=%zu ms=%.1f\n", series.count(), loadMs);

    vadrel::LineStore log;
    for (int i = 1; i <= kValues; ++i)
        log.add(std::to_string(i) + ":" + std::to_string(i * 3) + " " + std::to_string(3));
    const auto saveStart = std::chrono::steady_clock::now();
    vadrel::files::saveLines(log, folder + "/log.txt");
    const double saveMs = msSince(saveStart);
    std::printf("log_save_core lines=%zu ms=%.1f\n", log.count(), saveMs);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return series.count() == static_cast<std::size_t>(kValues) ? 0 : 1;
}
