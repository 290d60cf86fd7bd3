// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How late stamps were taken: the largest lag and a 99th percentile from 10 µs buckets.
#include <cstdint>
#include <vector>

namespace vadrel::serial {

struct LagStats {
    uint64_t edges = 0;
    int64_t maxNs = 0;
    // The upper bound of the bucket holding the 99th percentile, never above the maximum.
    int64_t p99Ns = 0;
};

class LagHistogram {
  public:
    static constexpr int64_t kBucketNs = 10'000;
    static constexpr std::size_t kBuckets = 10'000;  // up to 100 ms; beyond: one bucket more

    LagHistogram() : buckets_(kBuckets + 1, 0) {}
    void record(int64_t lagNs);
    LagStats stats() const;
    void reset();

  private:
    std::vector<uint64_t> buckets_;
    uint64_t edges_ = 0;
    int64_t maxNs_ = 0;
};

}  // namespace vadrel::serial
