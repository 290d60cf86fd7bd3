// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/run_recording.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "recording/recording_format.h"

namespace vadrel::recording {
namespace {
int64_t clockMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
}  // namespace

std::string defaultRecordingFolder() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/vadrel-terminal/recordings";
}

RecordingClock systemRecordingClock() {
    return {[] { return clockMs(CLOCK_REALTIME); }, [] { return clockMs(CLOCK_MONOTONIC); }};
}

RunRecording::RunRecording(RecordingOptions options)
    : options_(std::move(options)),
      writer_(std::make_unique<RecordingWriter>(options_.events, *options_.ops)) {}

RunRecording::~RunRecording() {
    stop();
}

void RunRecording::start(const std::string& portText, int32_t intervalMs) {
    stop();
    const int64_t now = options_.clock.utcMs();
    startUtcMs_ = lastEndUtcMs_ = now;
    startMonotonicMs_ = options_.clock.monotonicMs();
    intervalMs_ = intervalMs;
    const Header header{options_.program, portText, intervalMs, now};
    writer_->open(options_.folder + "/" + fileStamp(now) + ".csv", headerText(header));
    active_ = true;
}

void RunRecording::tick(int32_t intervalMs, int32_t pulses, int32_t total, int64_t endedMsAgo) {
    addRow(intervalMs, pulses, total, true, endedMsAgo);
}

void RunRecording::finishInterval(int32_t pulses, int32_t total) {
    addRow(intervalMs_, pulses, total, false);
}

void RunRecording::addRow(int32_t intervalMs, int32_t pulses, int32_t total, bool evenWhenEmpty,
                          int64_t endedMsAgo) {
    if (!active_) return;
    // The times follow the steady clock from the run's start: a clock set back or forward
    // during the run moves no row against its neighbours, makes none negative or hours long,
    // and no two rows overlap or leave a gap between them.
    const int64_t end =
        std::max(lastEndUtcMs_, startUtcMs_ + (options_.clock.monotonicMs() - startMonotonicMs_) -
                                    endedMsAgo);
    if (!evenWhenEmpty && pulses == 0 && end == lastEndUtcMs_) return;
    const Row row{lastEndUtcMs_, end, intervalMs, pulses, total};
    writer_->append(rowText(row), row);
    lastEndUtcMs_ = end;
    intervalMs_ = intervalMs;
}

void RunRecording::stop() {
    if (!active_) return;
    active_ = false;
    writer_->close(endedText(options_.clock.utcMs()));
}

}  // namespace vadrel::recording
