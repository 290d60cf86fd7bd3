// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A run into a recording: a file at each start and at each "Reset" during the run, a row per
// tick, "# ended" at the stop; and the recording's rows, once on the disk, to whoever follows them.
#include <functional>

#include "acquisition/run_observer.h"
#include "platform/observer_list.h"
#include "recording/run_recording.h"

namespace vadrel::recording {

// The run into the recording, while attached to it (RunControl::attach).
class RecordingObserver final : public acquisition::RunObserver {
  public:
    explicit RecordingObserver(RunRecording& recording) : recording_(recording) {}

    void runStarted(const acquisition::RunStart& start) override;
    void tickReported(const acquisition::TickReport& tick) override;
    void runStopped() override;
    void intervalCut(const acquisition::TickReport& partial) override;

  private:
    RunRecording& recording_;
};

// Follows each row once it is on the disk (the publishing sinks): told on the writer thread, in
// order, and must return at once (the next write waits for it).
class DurableRowObserver {
  public:
    virtual ~DurableRowObserver() = default;
    virtual void rowDurable(const DurableRow& row) = 0;
};

// The recording's durable rows for observers that come and go while it writes. Make it before the
// recording and give hook() to RecordingOptions::events.rowDurable; once an observer's
// Attachment is gone, no call to it is in progress or comes later.
class DurableRows {
  public:
    std::function<void(const DurableRow&)> hook() {
        return [this](const DurableRow& row) {
            observers_.notify([&row](DurableRowObserver& observer) { observer.rowDurable(row); });
        };
    }
    [[nodiscard]] Attachment attach(DurableRowObserver& observer) {
        return observers_.attach(observer);
    }

  private:
    SharedObserverList<DurableRowObserver> observers_;
};

}  // namespace vadrel::recording
