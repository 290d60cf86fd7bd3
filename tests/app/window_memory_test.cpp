// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between starts, how it fits small screens, and what a keyboard or a
// screen reader finds in it.
#include <QAccessible>
#include <QSettings>
#include <QToolButton>

#include "statistics/qt/statistics_settings.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

TEST(FitOnScreen, ShrinksWhatIsTooLargeAndMovesItOntoTheFreeArea) {
    struct Case {
        const char* name;
        QRect wanted;
        QRect available;
        QMargins frame;
        QRect fitted;
    };
    const Case cases[] = {
        {"fits", {484, 44, 1024, 942}, {0, 0, 1920, 1080}, {}, {484, 44, 1024, 942}},
        {"1366x768 with a panel", {484, 44, 1024, 942}, {0, 0, 1366, 740}, {}, {342, 0, 1024, 740}},
        {"with a title bar", {484, 44, 1024, 942}, {0, 0, 1366, 740}, {1, 30, 1, 1},
         {341, 30, 1024, 709}},
        {"too wide", {0, 0, 2000, 500}, {100, 0, 1280, 1024}, {}, {100, 0, 1280, 500}},
        {"off to the left", {-500, 100, 800, 600}, {0, 0, 1920, 1080}, {}, {0, 100, 800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = app::fitOnScreen(c.wanted, c.available, c.frame);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.frame)));
    }
}

class RememberingWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).clear();
        addPort("COM1:");
        addPort("COMSIM600:");
    }
    void TearDown() override {
        WindowTest::TearDown();
        QSettings(statistics::kSettingsOwner, statistics::kSettingsOwner).clear();
    }
    app::TForm1& startRemembering(std::vector<std::string> args = {},
                                  QRect available = {0, 0, 1920, 1080}) {
        app::StartOptions options;
        options.arguments = std::move(args);
        options.programPath = "/usr/bin/vadrel-terminal";
        options.screenWidth = [available] { return available.width(); };
        options.availableArea = [available] { return available; };
        options.breakPulse = std::chrono::milliseconds(0);
        options.installMessageBoxes = false;
        options.recordingFolder = recordings.path().string();
        options.keepWindowState = true;
        form = std::make_unique<app::TForm1>(std::move(options));
        form->FormCreate();
        return *form;
    }
};

TEST_F(RememberingWindowTest, TheNextStartIsWhereTheLastOneEnded) {
    startRemembering();
    EXPECT_EQ(form->pos(), QPoint(484, 44)) << "the first start is at the designed place";
    EXPECT_EQ(form->eCOM->text(), "1");
    form->setGeometry(100, 120, 900, 700);
    form->eCOM->setText("SIM600");
    form->eIntervall->setText("1000");
    form->cLog->setChecked(false);
    form->close();
    form.reset();

    opens.clear();
    startRemembering();
    EXPECT_EQ(form->geometry(), QRect(100, 120, 900, 700));
    EXPECT_EQ(form->eCOM->text(), "SIM600");
    EXPECT_EQ(opens["COMSIM600:"], 1) << "started on the last port, not on COM1";
    EXPECT_EQ(opens["COM1:"], 0);
    EXPECT_EQ(form->eIntervall->text(), "1000");
    EXPECT_FALSE(form->cLog->isChecked());
}

TEST_F(RememberingWindowTest, APortOnTheCommandLineWinsOverTheLastOne) {
    startRemembering();
    form->eCOM->setText("SIM600");
    form->close();
    form.reset();
    startRemembering({"/COM1", "/INTERVAL=5000"});
    EXPECT_EQ(form->eCOM->text(), "1");
    EXPECT_EQ(form->eIntervall->text(), "5000");
}

TEST_F(RememberingWindowTest, ASmallScreenShowsTheWholeWindow) {
    const QRect small(0, 0, 1366, 740);  // 1366x768 less a panel
    startRemembering({}, small);
    EXPECT_TRUE(small.contains(form->geometry())) << "window " << form->width() << "x"
                                                 << form->height() << " at " << form->y();
    // The chart shrinks with the window: its axis stays above the status bar.
    form->show();
    QCoreApplication::processEvents();
    EXPECT_LE(form->Chart1->geometry().bottom(), form->centralWidget()->height());
    EXPECT_LE(form->centralWidget()->height(), small.height());
    form->close();
    form.reset();
    // A geometry kept from a larger screen is fitted too.
    QSettings settings(statistics::kSettingsOwner, statistics::kSettingsOwner);
    settings.setValue("Fenster/geometry", QRect(600, 300, 1289, 960));
    settings.sync();
    startRemembering({}, small);
    EXPECT_TRUE(small.contains(form->geometry()));
}

TEST_F(WindowTest, StandardShortcutsBesideTheMenuAccelerators) {
    addPort("COM1:");
    start();
    EXPECT_EQ(form->ffnen1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(form->Speichern1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(form->printAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(form->quitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(form->ffnen1->text().contains("&f"));
    // The RS232 menu has something to open, and that opens the port list.
    EXPECT_TRUE(form->chooseAPort->isEnabled());
    EXPECT_TRUE(form->chooseAPort->text().contains('&'));
    form->chooseAPort->trigger();
    EXPECT_TRUE(form->portMenu().menu()->isVisible());
    form->portMenu().menu()->hide();
}

QAccessibleInterface* accessibleOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

TEST_F(WindowTest, ScreenReadersFindEveryControlByName) {
    auto port = addPort("COM1:");
    start();
    EXPECT_EQ(accessibleOf(form->Memo1)->text(QAccessible::Name), "Protokoll");
    EXPECT_FALSE(accessibleOf(form->Chart1)->text(QAccessible::Name).isEmpty());
    bool namedButton = false;
    for (QToolButton* button : form->eCOM->findChildren<QToolButton*>())
        namedButton |= !accessibleOf(button)->text(QAccessible::Name).isEmpty();
    EXPECT_TRUE(namedButton) << "the port drop-down's button has no name";
    auto* alarm = form->StatusBar1->findChild<QLabel*>("alarmLabel");
    ASSERT_NE(alarm, nullptr);
    EXPECT_FALSE(accessibleOf(alarm)->text(QAccessible::Name).isEmpty());

    // The four lamps, by name, with their state.
    QAccessibleInterface* lamps = accessibleOf(form->ledPanel);
    ASSERT_NE(lamps, nullptr);
    EXPECT_EQ(lamps->text(QAccessible::Name), "Modemstatus");
    ASSERT_EQ(lamps->childCount(), 4);
    const QString names[] = {"CTS", "DSR", "Ring", "RLSD"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lamps->child(i)->text(QAccessible::Name), names[i]);
    port->modemStatus = serial::MS_CTS_ON;
    form->modemLines().showmodstat();
    EXPECT_TRUE(lamps->child(0)->state().checked);
    EXPECT_EQ(lamps->child(0)->text(QAccessible::Value), "an");
    EXPECT_FALSE(lamps->child(1)->state().checked);
    EXPECT_EQ(lamps->child(1)->text(QAccessible::Value), "aus");
}

}  // namespace
}  // namespace vadrel::testing
