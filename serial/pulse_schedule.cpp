// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/pulse_schedule.h"

#include <algorithm>
#include <cmath>

namespace vadrel::serial {
namespace {
constexpr int64_t kPulseWidthNs = 200'000;
// Regular pulses closer than twice the width are cut to half the spacing, so CTS still falls
// between two of them.
constexpr double kFullWidthSpacingNs = 2.0 * kPulseWidthNs;

// Integer base plus a rounded offset keeps nanosecond precision however long the machine is up.
std::optional<int64_t> dueOrNever(int64_t base, double offsetNs) {
    if (!(offsetNs < static_cast<double>(PulseSchedule::kNever))) return std::nullopt;
    return base + static_cast<int64_t>(std::llround(offsetNs));
}
}  // namespace

PulseSchedule::PulseSchedule(double ratePerMinute, bool regular, uint64_t seed)
    : regular_(regular), random_(seed) {
    if (ratePerMinute > 0) spacingNs_ = 60e9 / ratePerMinute;
    widthNs_ = kPulseWidthNs;
    if (regular_ && spacingNs_ > 0 && spacingNs_ < kFullWidthSpacingNs)
        widthNs_ = std::max<int64_t>(1, static_cast<int64_t>(spacingNs_ / 2));
}

std::optional<int64_t> PulseSchedule::nextRiseAfter(int64_t earliest) {
    if (spacingNs_ <= 0) return std::nullopt;
    if (regular_) {
        return dueOrNever(t0_, static_cast<double>(pulseIndex_) * spacingNs_);
    }
    // Arrivals during a pulse are lost (dead time); arrivals have no memory, so the first one
    // after the pulse is simply an exponential gap behind its end.
    return dueOrNever(earliest, gap_(random_) * spacingNs_);
}

void PulseSchedule::start(int64_t t0) {
    if (running_) return;
    running_ = true;
    t0_ = t0;
    pulseIndex_ = 1;
    nextRise_ = nextRiseAfter(high_ ? std::max(t0, fallAt_) : t0);
}

void PulseSchedule::stop() {
    running_ = false;
    nextRise_.reset();
}

std::optional<ScheduledEdge> PulseSchedule::next() const {
    if (high_) return ScheduledEdge{fallAt_, false};
    if (running_ && nextRise_) return ScheduledEdge{*nextRise_, true};
    return std::nullopt;
}

void PulseSchedule::pop() {
    if (high_) {
        high_ = false;
        return;
    }
    if (!running_ || !nextRise_) return;
    const int64_t rise = *nextRise_;
    high_ = true;
    fallAt_ = rise + widthNs_;
    ++pulseIndex_;
    nextRise_ = nextRiseAfter(fallAt_);
}

}  // namespace vadrel::serial
