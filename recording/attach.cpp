#include "recording/attach.h"

namespace vadrel::recording {
namespace {
std::function<void()> then(std::function<void()> first, std::function<void()> next) {
    if (!first) return next;
    return [first = std::move(first), next = std::move(next)] {
        first();
        next();
    };
}
}  // namespace

RecordingTicks::RecordingTicks(RunRecording& recording, acquisition::Measurement& measurement)
    : recording_(recording), measurement_(measurement) {
    measurement_.addTickObserver(this);
}

RecordingTicks::~RecordingTicks() {
    measurement_.removeTickObserver(this);
}

void RecordingTicks::tickReported(const acquisition::TickReport& tick) {
    recording_.tick(tick.intervalMs, tick.pulses, tick.pulseCount);
}

void RecordingTicks::intervalCut(const acquisition::TickReport& partial) {
    recording_.finishInterval(partial.pulses, partial.pulseCount);
}

std::unique_ptr<RecordingTicks> attachRecording(RunRecording& recording,
                                                acquisition::Measurement& measurement,
                                                acquisition::RunEvents& events,
                                                std::function<std::string()> portText,
                                                std::function<int32_t()> intervalMs) {
    auto begin = [&recording, portText = std::move(portText), intervalMs = std::move(intervalMs)] {
        recording.start(portText(), intervalMs());
    };
    events.started = then(std::move(events.started), begin);
    events.reset = then(std::move(events.reset), begin);
    events.stopped = then(std::move(events.stopped), [&recording] { recording.stop(); });
    return std::make_unique<RecordingTicks>(recording, measurement);
}

}  // namespace vadrel::recording
