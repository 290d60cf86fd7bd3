#pragma once
// A run into a recording: a file at each start and at each "Reset" during the run, a row per
// tick, "# ended" at the stop.
#include "acquisition/run_observer.h"
#include "recording/run_recording.h"

namespace vadrel::recording {

// Attach it to the run (RunControl::attach) after the statistics: the publishing sinks that
// follow the recording find its row and the statistics of the same tick.
class RecordingObserver final : public acquisition::RunObserver {
  public:
    explicit RecordingObserver(RunRecording& recording) : recording_(recording) {}

    void runStarted(const acquisition::RunStart& start) override;
    void tickReported(const acquisition::TickReport& tick) override;
    void runStopped() override;

  private:
    RunRecording& recording_;
};

}  // namespace vadrel::recording
