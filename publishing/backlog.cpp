// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/backlog.h"

#include <algorithm>
#include <filesystem>

#include "platform/errors.h"
#include "publishing/run_intervals.h"
#include "recording/recording_reader.h"

namespace vadrel::publishing {

std::vector<std::string> recordingsInOrder(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".csv" && entry.is_regular_file(error))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return runBefore(runNameOf(a), runNameOf(b));
    });
    return paths;
}

Backlog readBacklog(const BacklogRequest& request) {
    Backlog backlog;
    for (const std::string& path : recordingsInOrder(request.recordingsFolder)) {
        const std::string run = runNameOf(path);
        if (request.after && run != request.after->run && !runBefore(request.after->run, run))
            continue;
        recording::Recording recording;
        try {
            recording = recording::readRecording(path);
        } catch (const PlatformError&) {
            continue;  // not a recording, or gone meanwhile
        }
        if (recording.rows.empty() || recording.rows.back().endUnixMs < request.oldestEndUnixMs)
            continue;
        for (IntervalMessage& message :
             intervalsOfRecording(request.station, request.settings, run, recording.rows)) {
            if (message.endUnixMs < request.oldestEndUnixMs) continue;
            if (request.after &&
                !positionAfter(run, message.row, request.after->run, request.after->row))
                continue;
            if (backlog.messages.size() == request.maxCount) {
                backlog.more = true;
                return backlog;
            }
            backlog.messages.push_back(std::move(message));
        }
    }
    return backlog;
}

}  // namespace vadrel::publishing
