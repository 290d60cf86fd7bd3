// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/position.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace vadrel::publishing {

namespace {
std::string failure(const std::string& what, const char* call, int error) {
    return what + ": " + call + ": " + std::strerror(error);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}
}  // namespace

std::string positionPath(const std::string& folder, const std::string& sinkName,
                         const std::string& station) {
    return folder + "/" + sinkName + "-" + station + ".position";
}

std::optional<Position> loadPosition(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t got;
    do got = ::read(fd, buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    // "<run>\n<row>\n"
    const auto first = text.find('\n');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    const std::string_view rowText = text.substr(first + 1);
    Position position{std::string(text.substr(0, first)), 0};
    const auto [end, error] =
        std::from_chars(rowText.data(), rowText.data() + rowText.size(), position.row);
    if (error != std::errc() || end == rowText.data() || *end != '\n') return std::nullopt;
    return position;
}

std::string savePosition(const std::string& path, const Position& position) {
    const std::filesystem::path file(path);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failure(temporary, "open", errno);
    const std::string text = position.run + "\n" + std::to_string(position.row) + "\n";
    if (!writeAll(fd, text) || ::fdatasync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(temporary, "write", error);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failure(path, "rename", errno);
    // The rename itself reaches the disk only with its folder.
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace vadrel::publishing
