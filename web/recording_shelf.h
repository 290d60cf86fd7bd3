// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recordings the page lists and lets download: the CSV files in the recordings folder. A
// download is looked up by a listed name; no text from a request ever becomes a path.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vadrel::web {

struct RecordingEntry {
    std::string name;  // "2026-12-23_14-45-00.csv"
    uint64_t size = 0;
    int64_t startUnixMs = 0;  // the first row's start; the file's time without rows
    int64_t lengthMs = 0;     // first row's start to last row's end
    bool operator==(const RecordingEntry&) const = default;
};

class RecordingShelf {
  public:
    explicit RecordingShelf(std::string folder, std::size_t maxListed = 500);

    // The newest first (the names are their start times), at most maxListed.
    std::vector<RecordingEntry> list();
    // A listed recording opened for reading, with its size now; -1 for any other name.
    int open(const std::string& name, uint64_t& size);

  private:
    struct Cached {
        uint64_t size;
        int64_t modifiedNs;
        RecordingEntry entry;
    };
    std::vector<RecordingEntry> listLocked(int folderFd);

    std::string folder_;
    std::size_t maxListed_;
    std::mutex mutex_;
    std::map<std::string, Cached> cache_;
};

}  // namespace vadrel::web
