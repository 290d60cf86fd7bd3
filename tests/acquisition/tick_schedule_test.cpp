// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/tick_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace vadrel::acquisition {
namespace {

// Stamps in ms here (1000 a second), a period of 1000 ms started at 0.
struct ScheduleCase {
    const char* name;
    std::vector<int64_t> ticksAt;
    std::vector<int64_t> cuts;
};

TEST(TickSchedule, EachIntervalEndsWhereItWasDue) {
    const std::vector<ScheduleCase> cases = {
        {"on time", {1000, 2000, 3000}, {1000, 2000, 3000}},
        {"late ticks end where they were due", {1021, 2003, 3400}, {1000, 2000, 3000}},
        {"an early tick ends now and the next is due a period later", {998, 2000}, {998, 1998}},
        {"a tick a whole period late starts anew from now", {1000, 3100, 4100}, {1000, 3100, 4100}},
        {"just under a period late is still cut", {1000, 2999, 3010}, {1000, 2000, 3000}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        TickSchedule schedule;
        schedule.start(0, 1000, 1000);
        std::vector<int64_t> cuts;
        for (const int64_t at : c.ticksAt) cuts.push_back(schedule.cutFor(at));
        EXPECT_EQ(cuts, c.cuts);
    }
}

TEST(TickSchedule, WithoutAScheduleEveryTickEndsNow) {
    TickSchedule schedule;
    EXPECT_EQ(schedule.cutFor(1234), 1234);
    schedule.start(0, 1000, 1000);
    schedule.stop();
    EXPECT_EQ(schedule.cutFor(5555), 5555);
    schedule.start(0, 0, 1000);
    EXPECT_EQ(schedule.cutFor(700), 700);
}

}  // namespace
}  // namespace vadrel::acquisition
