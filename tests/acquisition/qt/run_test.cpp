// SPDX-License-Identifier: GPL-3.0-or-later
// Measurement runs in the window: start, stop, reset, ticks, port switches and closing.
#include <QThread>

#include <algorithm>

#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

class RunTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        port = addPort("COM1:");
        start();
        boxes.messages.clear();
    }
    bool running() const { return form->bLogCtl->text() == "stopp"; }
    // One whole pulse: both edges.
    void pulse(int64_t startNs) {
        port->push(serial::EV_CTS, startNs);
        port->push(serial::EV_CTS, startNs + 200'000);
    }

    std::shared_ptr<FakePort> port;
};

TEST_F(RunTest, StartPreparesLinesChartAndWatcher) {
    form->bLogCtl->click();
    ASSERT_TRUE(running());
    EXPECT_TRUE(form->Chart1->isVisibleTo(form.get()));
    EXPECT_FALSE(form->cDTR->isChecked());
    EXPECT_TRUE(form->cRTS->isChecked());
    EXPECT_TRUE(form->Chart1->dateTimeX());
    EXPECT_EQ(form->Chart1->count(), 1u);
    uint32_t mask = 0;
    port->getCommMask(mask);
    EXPECT_EQ(mask, serial::EV_CTS);
    EXPECT_EQ(form->run().timer()->interval(), 21500);
    form->bLogCtl->click();
    EXPECT_FALSE(running());
}

TEST_F(RunTest, PulsesAreLoggedAndCountedThenStopAnswersAtOnce) {
    form->bLogCtl->click();
    pulse(1'000'000'000);
    pulse(1'500'000'000);
    ASSERT_TRUE(processUntil([&] { return form->Memo1->count() == 2; }));
    EXPECT_EQ(memoLines()[0].substr(0, 2), "1 ");
    EXPECT_EQ(memoLines()[1].substr(0, 2), "2 ");
    EXPECT_NEAR(form->Chart1->y(0), 0.02, 1e-12);
    QElapsedTimer stopTime;
    stopTime.start();
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_LT(stopTime.elapsed(), 2500);  // no 3 s wait for an idle watcher
}

TEST_F(RunTest, StopWhileTheWatcherIsBlockedInItsReportHandlesThatReport) {
    form->bLogCtl->click();
    port->push(serial::EV_CTS, 5'000'000'000);
    // Let the watcher hand over its report; the event loop does not run, so it stays blocked.
    QThread::msleep(20);
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_EQ(memoLines().size(), 1u);  // the pulse got its line before the caption returned
    EXPECT_NEAR(form->Chart1->y(0), 0.01, 1e-12);
}

TEST_F(RunTest, StopRacingReportsNeverFreezesOrLosesAReport) {
    for (int round = 0; round < 200; ++round) {
        values().pulseCount.store(0);
        form->bLogCtl->click();
        ASSERT_TRUE(running());
        for (int i = 0; i < 3; ++i) pulse(i);
        form->bLogCtl->click();  // reports in flight are handled, none is left hanging
        ASSERT_FALSE(running());
        const int counted = values().pulseCount.load();
        EXPECT_EQ(static_cast<int>(form->Memo1->count()), counted) << "round " << round;
    }
}

TEST_F(RunTest, FailedEventMaskKeepsTheRunIdle) {
    port->failSetMask = true;
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_EQ(memoLines(), (std::vector<std::string>{"oops, Error setting EventMask"}));
    EXPECT_TRUE(form->Chart1->isVisibleTo(form.get()));
    EXPECT_TRUE(form->cRTS->isChecked());
}

TEST_F(RunTest, BadIntervalAbandonsTheStart) {
    form->eIntervall->setText("21,5");
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_EQ(boxes.errors, (std::vector<std::string>{"'21,5' is not a valid integer value."}));
    uint32_t mask = 1;
    port->getCommMask(mask);
    EXPECT_EQ(mask, 0u);
}

TEST_F(RunTest, TicksReportEachIntervalAndABadIntervalSkipsTicks) {
    form->bLogCtl->click();
    pulse(1);
    ASSERT_TRUE(processUntil([&] { return form->Memo1->count() == 1; }));
    form->run().Timer1Timer();
    EXPECT_EQ(memoLines().back(), "1:1 1");
    EXPECT_EQ(form->Chart1->count(), 2u);
    form->eIntervall->setText("abc");
    guarded([&] { form->run().Timer1Timer(); });  // as the timer runs it
    EXPECT_EQ(boxes.errors, (std::vector<std::string>{"'abc' is not a valid integer value."}));
    EXPECT_EQ(values().tickNo, 1);
    form->eIntervall->setText("$3E8");  // 1000 in the hexadecimal form
    form->run().Timer1Timer();
    EXPECT_EQ(memoLines().back(), "2:1 0");
    EXPECT_EQ(values().elapsedMs, 21500 + 1000);
    form->bLogCtl->click();
}

TEST_F(RunTest, ResetDuringARunStartsTheCountsAfresh) {
    form->bLogCtl->click();
    pulse(1);
    ASSERT_TRUE(processUntil([&] { return form->Memo1->count() == 1; }));
    form->bReset->click();
    EXPECT_EQ(form->Memo1->count(), 0u);
    EXPECT_EQ(values().pulseCount.load(), 0);
    pulse(2);
    ASSERT_TRUE(processUntil([&] { return form->Memo1->count() == 1; }));
    EXPECT_EQ(memoLines()[0].substr(0, 2), "1 ");
    EXPECT_TRUE(running());
    form->bLogCtl->click();
}

TEST_F(RunTest, ZeroIntervalGivesNoTicksButCountsPulses) {
    form->eIntervall->setText("0");
    form->bLogCtl->click();
    EXPECT_TRUE(running());
    EXPECT_FALSE(form->run().timer()->isActive());
    pulse(1);
    ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 1; }));
    form->bLogCtl->click();
}

TEST_F(RunTest, PortSwitchDuringARunMovesTheWatcher) {
    auto two = addPort("COM2:");
    form->bLogCtl->click();
    pulse(1);
    ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 1; }));
    typeInCom("2");
    uint32_t mask = 0;
    two->getCommMask(mask);
    EXPECT_EQ(mask, serial::EV_CTS);
    two->push(serial::EV_CTS, 10);  // the new watcher's first change is a pulse again
    ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 2; }));
    typeInCom("8");  // does not open: the run goes on with ticks
    EXPECT_TRUE(running());
    // The switch's readout said it; the tick's lamp refresh repeats it on standard error only.
    form->run().Timer1Timer();
    EXPECT_EQ(std::count(boxes.messages.begin(), boxes.messages.end(), "Fehler beim Modemstatus"),
              1);
    form->bLogCtl->click();
    EXPECT_FALSE(running());
}

// A port opens with its own line states (Linux raises DTR and RTS): after a switch the new port
// gets what the boxes show, during a run and outside one.
TEST_F(RunTest, PortSwitchSendsTheNewPortTheLinesTheBoxesShow) {
    using Command = FakePort::Command;
    const struct {
        bool run;
        bool dtr, rts, brk;
        std::vector<Command> sent;
    } cases[] = {
        {true, false, true, false, {Command::clearDtr, Command::setRts, Command::breakOff}},
        {true, true, false, true, {Command::setDtr, Command::clearRts, Command::breakOn}},
        {false, true, true, false, {Command::setDtr, Command::setRts, Command::breakOff}},
    };
    int portNumber = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(portNumber);
        if (c.run != running()) form->bLogCtl->click();
        form->cDTR->setChecked(c.dtr);
        form->cRTS->setChecked(c.rts);
        form->cBreak->setChecked(c.brk);
        auto next = addPort("COM" + std::to_string(portNumber) + ":");
        typeInCom(QString::number(portNumber++));
        ASSERT_EQ(connection().hComPort, next);
        EXPECT_EQ(next->takeCommands(), c.sent);
        EXPECT_EQ(running(), c.run);
    }
    form->cBreak->setChecked(false);
}

TEST_F(RunTest, ClosingTheWindowDuringARunEndsIt) {
    form->bLogCtl->click();
    for (int i = 0; i < 50; ++i) pulse(i);
    form->close();
    EXPECT_FALSE(running());
    form.reset();  // no report reaches the window after this
    pulse(99);
    QCoreApplication::processEvents();
}

TEST_F(RunTest, DeviceGoneDuringARunKeepsTheCountsAndStopAnswers) {
    form->bLogCtl->click();
    pulse(1);
    ASSERT_TRUE(processUntil([&] { return values().pulseCount.load() == 1; }));
    port->fail();
    processUntil([] { return false; }, 50);
    form->bLogCtl->click();
    EXPECT_FALSE(running());
    EXPECT_EQ(values().pulseCount.load(), 1);
}

}  // namespace
}  // namespace vadrel::testing
