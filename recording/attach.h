#pragma once
// A measurement's runs and ticks into a recording.
#include <functional>
#include <memory>
#include <string>

#include "acquisition/measurement.h"
#include "acquisition/run_events.h"
#include "acquisition/tick_observer.h"
#include "recording/run_recording.h"

namespace vadrel::recording {

// Hears the measurement's ticks for the recording as long as it lives.
class RecordingTicks final : public acquisition::TickObserver {
  public:
    RecordingTicks(RunRecording& recording, acquisition::Measurement& measurement);
    ~RecordingTicks() override;
    RecordingTicks(const RecordingTicks&) = delete;
    RecordingTicks& operator=(const RecordingTicks&) = delete;

    void measurementReset() override {}
    void tickReported(const acquisition::TickReport& tick) override;
    void intervalCut(const acquisition::TickReport& partial) override;

  private:
    RunRecording& recording_;
    acquisition::Measurement& measurement_;
};

// Chains the recording into `events` (keeping handlers already set) and observes the ticks
// while the returned object lives (keep it no longer than the measurement). `portText` and
// `intervalMs` are read at each start and reset, for the file's header.
[[nodiscard]] std::unique_ptr<RecordingTicks> attachRecording(RunRecording& recording,
                                                              acquisition::Measurement& measurement,
                                                              acquisition::RunEvents& events,
                                                              std::function<std::string()> portText,
                                                              std::function<int32_t()> intervalMs);

}  // namespace vadrel::recording
