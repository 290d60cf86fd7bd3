// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/publisher.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "publishing/backlog.h"
#include "publishing/position.h"
#include "publishing/run_intervals.h"

namespace vadrel::publishing {

namespace {
// Beyond this many live intervals waiting, they are dropped from memory and read back from the
// recordings instead: they are on the disk already.
constexpr std::size_t kLiveHeld = 100000;
constexpr std::size_t kBacklogChunk = 20000;
constexpr std::chrono::milliseconds kStopBound{2000};
constexpr std::chrono::milliseconds kLinkPoll{250};
constexpr std::chrono::milliseconds kFirstRetry{250};

int64_t systemUtcMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool after(const IntervalMessage& m, const std::optional<Position>& position) {
    return !position || positionAfter(m.run, m.row, position->run, position->row);
}
}  // namespace

std::string defaultStateFolder() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/state";
    }
    return base + "/vadrel-terminal";
}

std::string statusLine(const std::string& label, const SinkStatus& status) {
    std::string text = label + ": ";
    switch (status.state) {
        case SinkStatus::State::starting: text += "verbindet"; break;
        case SinkStatus::State::connected: text += "verbunden"; break;
        case SinkStatus::State::disconnected:
        case SinkStatus::State::refused: {
            const time_t seconds = static_cast<time_t>(status.sinceUnixMs / 1000);
            tm local{};
            localtime_r(&seconds, &local);
            char clock[8];
            strftime(clock, sizeof clock, "%H:%M", &local);
            text += status.state == SinkStatus::State::refused ? "abgewiesen seit " : "getrennt seit ";
            text += clock;
            break;
        }
    }
    if (status.waiting == 1) text += ", 1 Intervall wartet";
    else if (status.waiting > 1) text += ", " + std::to_string(status.waiting) + " Intervalle warten";
    return text;
}

struct Publisher::State {
    std::unique_ptr<Sink> sink;
    PublisherOptions options;
    std::string positionFile;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<IntervalMessage> live;
    bool liveDropped = false;
    bool stopping = false;
    bool settled = false;  // nothing waits, nothing is in delivery
    SinkStatus status;

    // Publisher thread only.
    std::deque<IntervalMessage> outbox;
    std::optional<Position> acknowledged;
    std::optional<Position> queued;  // the newest interval acknowledged or in the outbox
    bool diskPending = false;
    std::size_t diskWaiting = 0;
    bool behind = false;  // intervals are being sent late (after an outage or from the disk)
    std::size_t sentLate = 0;
    std::chrono::milliseconds retryDelay{0};
    bool positionFailureSaid = false;
    std::thread thread;

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }
    void run();
    void setState(SinkStatus::State state, const std::string& problem);
    void deliverFront();
    void fillFromDisk();
    void acknowledge(const IntervalMessage& last);
};

void Publisher::State::setState(SinkStatus::State state, const std::string& problem) {
    std::string line;
    {
        std::lock_guard lock(mutex);
        if (status.state == state && status.problem == problem) return;
        const bool wasDown = status.state == SinkStatus::State::disconnected ||
                             status.state == SinkStatus::State::refused;
        const bool down =
            state == SinkStatus::State::disconnected || state == SinkStatus::State::refused;
        if (status.state != state && !(wasDown && down)) status.sinceUnixMs = options.utcMs();
        status.state = state;
        status.problem = problem;
        const std::string label = sink->label();
        if (state == SinkStatus::State::connected) line = label + ": verbunden";
        else if (down) line = label + ": getrennt: " + problem;
    }
    if (!line.empty()) log(line);
}

void Publisher::State::acknowledge(const IntervalMessage& last) {
    acknowledged = Position{last.run, last.row};
    const std::string problem = savePosition(positionFile, *acknowledged);
    if (!problem.empty() && !positionFailureSaid)
        log(sink->label() + ": die Position kann nicht gespeichert werden (" + problem + ")");
    positionFailureSaid = !problem.empty();
}

void Publisher::State::fillFromDisk() {
    BacklogRequest request;
    request.recordingsFolder = options.recordingsFolder;
    request.station = options.station;
    if (options.statisticsSettings) request.settings = options.statisticsSettings();
    request.after = queued;
    request.oldestEndUnixMs =
        options.utcMs() -
        std::chrono::duration_cast<std::chrono::milliseconds>(options.backlogLimit).count();
    request.maxCount = kBacklogChunk;
    Backlog backlog = readBacklog(request);
    for (IntervalMessage& message : backlog.messages) outbox.push_back(std::move(message));
    if (!outbox.empty()) queued = Position{outbox.back().run, outbox.back().row};
    diskPending = backlog.more;
    diskWaiting = backlog.more ? 1 : 0;
}

void Publisher::State::deliverFront() {
    const std::size_t count = std::min(outbox.size(), std::max<std::size_t>(sink->maxBatch(), 1));
    const std::vector<IntervalMessage> batch(outbox.begin(), outbox.begin() + static_cast<long>(count));
    const Delivery delivery = sink->deliver(batch);
    std::size_t done = std::min(delivery.acknowledged, batch.size());
    if (delivery.refused && done < batch.size()) {
        log(sink->label() + ": Intervall " + batch[done].run + "/" +
            std::to_string(batch[done].row) + " abgewiesen: " + delivery.problem);
        ++done;  // refused for good: retrying would block everything behind it
    }
    if (done > 0) {
        acknowledge(batch[done - 1]);
        outbox.erase(outbox.begin(), outbox.begin() + static_cast<long>(done));
        if (behind) sentLate += done;
    }
    const LinkState link = sink->link();
    if (delivery.problem.empty() || (delivery.refused && done == batch.size())) {
        retryDelay = std::chrono::milliseconds(0);
        if (!link.known || link.up) setState(SinkStatus::State::connected, {});
    } else {
        setState(SinkStatus::State::disconnected, delivery.problem);
        retryDelay = retryDelay.count() == 0 ? kFirstRetry
                                             : std::min(retryDelay * 2, options.maxRetryDelay);
        behind = true;
    }
    const auto pause = std::max(retryDelay, delivery.retryAfter);
    if (pause.count() > 0) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, pause, [this] { return stopping; });
    }
}

void Publisher::State::run() {
    acknowledged = loadPosition(positionFile);
    queued = acknowledged;
    diskPending = sink->takesBacklog();
    std::optional<std::chrono::steady_clock::time_point> stopDeadline;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (stopping && !stopDeadline)
                stopDeadline = std::chrono::steady_clock::now() + kStopBound;
            if (liveDropped) {
                live.clear();
                liveDropped = false;
                diskPending = sink->takesBacklog();
            }
            if (!diskPending) {
                for (IntervalMessage& message : live) {
                    if (!after(message, queued)) continue;
                    queued = Position{message.run, message.row};
                    outbox.push_back(std::move(message));
                }
                live.clear();
            }
            status.waiting = outbox.size() + diskWaiting;
            const bool empty = outbox.empty() && !diskPending;
            if (stopping && (empty || retryDelay.count() > 0 ||
                             std::chrono::steady_clock::now() >= *stopDeadline))
                break;
            if (empty) {
                settled = true;
                idle.notify_all();
                if (behind) {
                    const std::string line = sink->label() + ": aufgeholt, " +
                                             std::to_string(sentLate) + " Intervalle nachgeliefert";
                    lock.unlock();
                    log(line);
                    lock.lock();
                }
                behind = false;
                sentLate = 0;
                wake.wait_for(lock, kLinkPoll, [this] { return stopping || !live.empty(); });
                settled = false;
                const bool polled = live.empty() && !stopping;
                lock.unlock();
                if (polled) {
                    const LinkState link = sink->link();
                    if (link.known)
                        setState(link.up ? SinkStatus::State::connected
                                         : SinkStatus::State::disconnected,
                                 link.problem);
                }
                continue;
            }
        }
        if (outbox.empty()) {
            fillFromDisk();
            if (!outbox.empty()) behind = true;
            continue;
        }
        deliverFront();
    }
    std::unique_lock lock(mutex);
    const std::size_t left =
        outbox.size() + static_cast<std::size_t>(std::count_if(
                            live.begin(), live.end(), [this](const IntervalMessage& m) {
                                return after(m, queued);
                            }));
    settled = true;
    idle.notify_all();
    lock.unlock();
    // What the stop's bound left undelivered stays in the recordings for the next start (a sink
    // without a backlog only wants what is current).
    if (!sink->takesBacklog()) return;
    if (diskPending)
        log(sink->label() + ": beim Beenden nicht zugestellt, Intervalle aus den Aufzeichnungen "
                            "warten auf den nächsten Start");
    else if (left == 1)
        log(sink->label() + ": beim Beenden nicht zugestellt, 1 Intervall wartet auf den nächsten Start");
    else if (left > 1)
        log(sink->label() + ": beim Beenden nicht zugestellt, " + std::to_string(left) +
            " Intervalle warten auf den nächsten Start");
}

Publisher::Publisher(std::unique_ptr<Sink> sink, PublisherOptions options)
    : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    state_->options = std::move(options);
    if (!state_->options.utcMs) state_->options.utcMs = systemUtcMs;
    state_->positionFile = positionPath(state_->options.stateFolder, state_->sink->name(),
                                        state_->options.station);
    state_->status.sinceUnixMs = state_->options.utcMs();
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

Publisher::~Publisher() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->thread.join();
}

void Publisher::durable(IntervalMessage message) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->live.size() >= kLiveHeld) {
            state_->liveDropped = true;
        } else {
            state_->live.push_back(std::move(message));
        }
        state_->settled = false;
    }
    state_->wake.notify_all();
}

bool Publisher::waitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [this] {
        return state_->settled && state_->live.empty();
    });
}

SinkStatus Publisher::status() const {
    std::lock_guard lock(state_->mutex);
    SinkStatus status = state_->status;
    status.waiting += state_->live.size();
    return status;
}

std::string Publisher::sinkName() const {
    return state_->sink->name();
}

std::string Publisher::sinkLabel() const {
    return state_->sink->label();
}

}  // namespace vadrel::publishing
