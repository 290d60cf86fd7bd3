// SPDX-License-Identifier: GPL-3.0-or-later
// Appends a million pulse lines to the log view and reports the rate and the memory per line.
// bytes_per_line is the growth of the resident set while appending, less the text itself, per
// line: what the process really holds for the log, including the store's spare capacity and any
// freed-but-kept heap. (The store's own count, LogView::overheadBytes(), comes out lower.)
#include <unistd.h>
#include <QApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/widgets/log_view.h"

namespace {

using vadrel::widgets::LogView;

long residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) {
        std::fprintf(stderr, "fopen /proc/self/statm: %s\n", std::strerror(errno));
        std::exit(1);
    }
    long size = 0;
    long resident = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("vadrel-bench-runtime-" + std::to_string(getuid()));
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    constexpr std::size_t kLines = 1000000;

    // The lines are made beforehand so that only the appending is timed.
    std::vector<std::string> lines;
    lines.reserve(kLines);
    for (std::size_t i = 0; i < kLines; ++i) {
        char buffer[32];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, i + 1).ptr;
        std::memcpy(end, " 0,0123", 7);
        lines.emplace_back(buffer, end + 7);
    }

    LogView view;
    view.resize(545, 233);
    view.show();
    app.processEvents();

    const long residentBefore = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) view.add(line);
    const auto stop = std::chrono::steady_clock::now();
    const long residentAfter = residentBytes();

    // The screen catches up once, as it would between reports.
    while (view.updatePending()) app.processEvents(QEventLoop::WaitForMoreEvents, 50);

    const double seconds = std::chrono::duration<double>(stop - start).count();
    const double rssPerLine = (static_cast<double>(residentAfter - residentBefore) -
                               static_cast<double>(view.textBytes())) /
                              static_cast<double>(kLines);
    std::printf("log_append lines=%zu lines_per_s=%.0f bytes_per_line=%.1f\n", view.count(),
                static_cast<double>(kLines) / seconds, rssPerLine);
    return 0;
}
