// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/attach.h"

namespace vadrel::recording {

void RecordingObserver::runStarted(const acquisition::RunStart& start) {
    recording_.start(start.portText, start.intervalMs);
}

void RecordingObserver::tickReported(const acquisition::TickReport& tick) {
    recording_.tick(tick.intervalMs, tick.pulses, tick.pulseCount, tick.endedNsAgo / 1'000'000);
}

void RecordingObserver::runStopped() {
    recording_.stop();
}

void RecordingObserver::intervalCut(const acquisition::TickReport& partial) {
    recording_.finishInterval(partial.pulses, partial.pulseCount);
}

}  // namespace vadrel::recording
