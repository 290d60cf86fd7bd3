// SPDX-License-Identifier: GPL-3.0-or-later
// The interval timer's real ticks: each period is the interval, and the n-th tick stays near
// start + n x interval however long the handlers take.
#include <QThread>
#include <chrono>
#include <vector>

#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

struct TickCase {
    const char* name;
    int intervalMs;
    int ticks;
    int handlerMs;       // extra work on every tick
    double toleranceMs;  // how late a busy machine may deliver one tick
    friend void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }
};

class TickTimingTest : public WindowTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickTimingTest, TicksKeepTheIntervalWithoutDrift) {
    const TickCase& c = GetParam();
    addPort("COM1:");
    start();
    form->eIntervall->setText(QString::number(c.intervalMs));
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    QObject::connect(form->run().timer(), &QTimer::timeout, [&] {
        ticks.push_back(Clock::now());
        if (c.handlerMs > 0) QThread::msleep(static_cast<unsigned long>(c.handlerMs));
    });
    const Clock::time_point begin = Clock::now();
    form->bLogCtl->click();
    const int bound = c.intervalMs * (c.ticks + 2) + 10000;
    ASSERT_TRUE(processUntil([&] { return static_cast<int>(ticks.size()) >= c.ticks; }, bound))
        << "only " << ticks.size() << " ticks came";
    form->bLogCtl->click();

    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    Clock::time_point previous = begin;
    for (int k = 0; k < c.ticks; ++k) {
        const double period = ms(ticks[k] - previous);
        // Never early (the click's own time before the timer started aside), at most one busy
        // machine's delay late.
        EXPECT_GT(period, c.intervalMs - 2.0 - (k == 0 ? 0 : c.toleranceMs)) << "tick " << k + 1;
        EXPECT_LT(period, c.intervalMs + c.toleranceMs) << "tick " << k + 1;
        previous = ticks[k];
    }
    const double drift = ms(ticks.back() - begin) - static_cast<double>(c.intervalMs) * c.ticks;
    EXPECT_LT(std::abs(drift), c.toleranceMs) << "the last tick is off the start's grid";
}

INSTANTIATE_TEST_SUITE_P(Intervals, TickTimingTest,
                         ::testing::Values(
                             // The handlers take a quarter of each interval: a timer restarted
                             // after them would end 10 x 50 ms late.
                             TickCase{"Short", 200, 10, 50, 60.0},
                             // From 20 s on, a coarse timer rounds to whole seconds: the second
                             // period of 20,500 ms would be 20,000 or 21,000.
                             TickCase{"TwentySecondsAndMore", 20500, 2, 0, 150.0}),
                         [](const ::testing::TestParamInfo<TickCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vadrel::testing
