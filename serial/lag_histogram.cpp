// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/lag_histogram.h"

#include <algorithm>

namespace vadrel::serial {

void LagHistogram::record(int64_t lagNs) {
    lagNs = std::max<int64_t>(0, lagNs);
    ++edges_;
    maxNs_ = std::max(maxNs_, lagNs);
    ++buckets_[std::min(static_cast<std::size_t>(lagNs / kBucketNs), kBuckets)];
}

LagStats LagHistogram::stats() const {
    LagStats stats{edges_, maxNs_, 0};
    const uint64_t rank = (edges_ * 99 + 99) / 100;  // ceil(0.99 * n)
    uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size() && edges_ > 0; ++i) {
        seen += buckets_[i];
        if (seen < rank) continue;
        stats.p99Ns =
            i == kBuckets ? maxNs_ : std::min(maxNs_, static_cast<int64_t>(i + 1) * kBucketNs);
        break;
    }
    return stats;
}

void LagHistogram::reset() {
    *this = LagHistogram();
}

}  // namespace vadrel::serial
