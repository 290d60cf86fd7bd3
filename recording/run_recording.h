// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recording of measurement runs: a file per run (and per reset), a row per tick, and the
// "# ended" line at the stop. Every call returns at once; the writer thread does the disk work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recording/recording_writer.h"

namespace vadrel::recording {

// $XDG_DATA_HOME/vadrel-terminal/recordings, or ~/.local/share/... when the variable is unset
// or not an absolute path.
std::string defaultRecordingFolder();

struct RecordingClock {
    std::function<int64_t()> utcMs;        // the time of day, milliseconds since 1970 UTC
    std::function<int64_t()> monotonicMs;  // for the lengths of intervals
};
RecordingClock systemRecordingClock();

struct RecordingOptions {
    std::string folder = defaultRecordingFolder();
    std::string program = "Vadrel Terminal 1.0";
    WriterEvents events;
    RecordingClock clock = systemRecordingClock();
    const FileOps* ops = &posixFileOps();
};

class RunRecording {
  public:
    explicit RunRecording(RecordingOptions options);
    // A stop is written for a run still active.
    ~RunRecording();

    // A run starts (or is reset): a new file named after the local time.
    void start(const std::string& portText, int32_t intervalMs);
    // One interval ended: `pulses` counted in it, `total` since the reset. Each row starts where
    // the previous one ended (the first at the start); the lengths come from the steady clock.
    // `endedMsAgo`: the interval ended that long before now (a late tick).
    void tick(int32_t intervalMs, int32_t pulses, int32_t total, int64_t endedMsAgo = 0);
    // The interval in progress ends without a tick (a stop, a reset, the program's end): its
    // row with its real end, unless it is empty and has no length.
    void finishInterval(int32_t pulses, int32_t total);
    // The run ends: "# ended" and the file is closed.
    void stop();

    bool active() const { return active_; }
    RecordingWriter& writer() { return *writer_; }

  private:
    RecordingOptions options_;
    std::unique_ptr<RecordingWriter> writer_;
    void addRow(int32_t intervalMs, int32_t pulses, int32_t total, bool evenWhenEmpty,
                int64_t endedMsAgo = 0);

    bool active_ = false;
    int64_t startUtcMs_ = 0;
    int64_t startMonotonicMs_ = 0;
    int64_t lastEndUtcMs_ = 0;
    int32_t intervalMs_ = 0;  // the nominal interval of the latest row (or the header's)
};

}  // namespace vadrel::recording
