// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/lag_histogram.h"

#include <gtest/gtest.h>

namespace vadrel::serial {
namespace {

TEST(LagHistogram, PercentileIsTheBucketBoundCappedByTheMaximum) {
    LagHistogram histogram;
    EXPECT_EQ(histogram.stats().p99Ns, 0);
    for (int i = 0; i < 99; ++i) histogram.record(5'000);  // first bucket
    histogram.record(2'000'000);
    LagStats stats = histogram.stats();
    EXPECT_EQ(stats.edges, 100u);
    EXPECT_EQ(stats.maxNs, 2'000'000);
    EXPECT_EQ(stats.p99Ns, 10'000);
    histogram.record(3'000'000);  // now the 99th percentile lies in the slow tail
    EXPECT_EQ(histogram.stats().p99Ns, 2'010'000);

    LagHistogram slow;
    slow.record(1);
    slow.record(500'000'000);  // past the last bucket
    EXPECT_EQ(slow.stats().p99Ns, 500'000'000);
    slow.reset();
    EXPECT_EQ(slow.stats().edges, 0u);
    EXPECT_EQ(slow.stats().maxNs, 0);
}

}  // namespace
}  // namespace vadrel::serial
