#include "web/run_feed.h"

#include <time.h>

#include "recording/recording_format.h"

namespace vadrel::web {

namespace {

int64_t systemUtcMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string runName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) name.resize(name.size() - 4);
    return name;
}

std::function<void()> then(std::function<void()> first, std::function<void()> next) {
    if (!first) return next;
    return [first = std::move(first), next = std::move(next)] {
        first();
        next();
    };
}

}  // namespace

RunFeed::RunFeed(StationFeed& feed, acquisition::Measurement& measurement,
                 const statistics::MeasurementStatistics& statistics, RunFeedSources sources)
    : feed_(feed), measurement_(measurement), statistics_(statistics), sources_(std::move(sources)) {
    if (!sources_.utcMs) sources_.utcMs = systemUtcMs;
    measurement_.addTickObserver(this);
}

RunFeed::~RunFeed() {
    measurement_.removeTickObserver(this);
}

void RunFeed::runStarted() {
    const int64_t now = sources_.utcMs();
    runWithoutRecording_ = recording::fileStamp(now);
    feed_.runStarted(sources_.portText ? sources_.portText() : std::string(),
                     sources_.intervalMs ? sources_.intervalMs() : 0, now);
}

void RunFeed::tickReported(const acquisition::TickReport& tick) {
    const statistics::StatisticsModel& model = statistics_.model();
    const auto last = model.counts().lastInterval();
    const statistics::Tube& tube = model.settings().tube;
    publishing::IntervalMessage m;
    m.station = feed_.info().station;
    std::string path = sources_.recordingPath ? sources_.recordingPath() : std::string();
    m.run = path.empty() ? runWithoutRecording_ : runName(path);
    m.row = tick.tickNo;
    m.endUnixMs = sources_.utcMs();
    m.startUnixMs = m.endUnixMs - (last ? static_cast<int64_t>(last->seconds * 1000 + 0.5) : tick.intervalMs);
    m.intervalMs = tick.intervalMs;
    m.pulses = tick.pulses;
    m.total = tick.pulseCount;
    m.tube = tube.name;
    m.cpmPerUsvH = tube.cpmPerMicroSievertPerHour;
    m.deadTimeUs = tube.deadTimeMicroseconds;
    if (last) {
        m.cpm = last->cpm;
        if (m.cpmPerUsvH > 0) {
            m.usvH = last->cpm / m.cpmPerUsvH;
            m.usvHLow = last->cpmInterval.lower / m.cpmPerUsvH;
            m.usvHHigh = last->cpmInterval.upper / m.cpmPerUsvH;
        }
    }
    m.alarm = model.alarms().active(statistics::AlarmKind::doseRate);
    m.noPulses = model.alarms().active(statistics::AlarmKind::noPulses);
    feed_.interval(m);
}

std::unique_ptr<RunFeed> attachRunFeed(StationFeed& feed, acquisition::Measurement& measurement,
                                       acquisition::RunEvents& events,
                                       const statistics::MeasurementStatistics& statistics,
                                       RunFeedSources sources) {
    auto runFeed = std::make_unique<RunFeed>(feed, measurement, statistics, std::move(sources));
    RunFeed* target = runFeed.get();
    events.started = then(std::move(events.started), [target] { target->runStarted(); });
    events.reset = then(std::move(events.reset), [target] { target->runStarted(); });
    events.stopped = then(std::move(events.stopped), [target] { target->runStopped(); });
    return runFeed;
}

}  // namespace vadrel::web
