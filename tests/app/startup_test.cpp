// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the port connection and its switch.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "app/qt_translations.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

using serial::LineCommand;

TEST_F(WindowTest, StartsOnTheDefaultPortWithBreakPulseAndEmptyLog) {
    auto port = addPort("COM1:");
    start();
    EXPECT_EQ(form->windowTitle(), "Vadrel Terminal 1.0");
    EXPECT_EQ(form->applicationTitle(), "vadrel-terminal");
    EXPECT_EQ(port->takeCommands(),
              (std::vector{FakePort::Command::breakOn, FakePort::Command::breakOff}));
    EXPECT_EQ(form->Memo1->count(), 0u);
    EXPECT_FALSE(form->Chart1->isVisible());
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(connection().comName, "1");
}

TEST_F(WindowTest, WidthFollowsTheScreen) {
    addPort("COM1:");
    EXPECT_EQ(start({}, 1047).width(), 800);
    EXPECT_EQ(start({}, 1048).width(), 1024);
}

TEST(PlaceOnScreen, KeepsTheDesignedPlaceWhereTheWindowFits) {
    struct Case {
        const char* name;
        QSize size;
        QRect available;
        QPoint at;
    };
    const QPoint designed(484, 44);
    const Case cases[] = {
        {"fits", {1024, 960}, {0, 0, 1920, 1080}, designed},
        {"fits exactly", {1024, 960}, {0, 0, 1508, 1004}, designed},
        {"too far right", {1024, 960}, {0, 0, 1280, 1024}, {256, 44}},
        {"too far down", {1024, 960}, {0, 0, 1920, 1000}, {484, 40}},
        {"larger than the screen", {1024, 960}, {0, 0, 800, 600}, {0, 0}},
        {"panel at the top left", {1024, 960}, {60, 30, 1220, 994}, {256, 44}},
        {"second screen", {1024, 960}, {1920, 0, 1280, 1024}, {1920, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::placeOnScreen(designed, c.size, c.available), c.at);
    }
}

TEST_F(WindowTest, TheWindowLiesOnTheScreen) {
    addPort("COM1:");
    start();
    const QRect available(0, 0, 1600, kScreenHeight);
    const QRect window(form->pos(), form->size());
    // Where the whole window fits it lies on the screen; where not, it starts at its top left.
    EXPECT_EQ(window.left(), window.width() <= available.width()
                                 ? std::min(484, available.right() + 1 - window.width())
                                 : available.left());
    EXPECT_GE(window.top(), available.top());
    EXPECT_TRUE(available.contains(window.topLeft()));
}

TEST_F(WindowTest, FailedPortOpenStillCreatesTheLampsAndRunsInit) {
    start({"/COM9"});
    EXPECT_EQ(boxes.messages,
              (std::vector<std::string>{"Kann Comport COM9: nicht öffnen",
                                        "Fehler beim GetCommState", "Fehler beim Modemstatus"}));
    ASSERT_NE(form->ledPanel, nullptr);
    EXPECT_EQ(form->ledPanel->LEDs.size(), 4u);
    EXPECT_EQ(form->ledPanel->geometry(), QRect(720, form->lModemStatus->height() + 2, 60, 80));
    EXPECT_EQ(connection().comName, "x");
}

TEST_F(WindowTest, OnlyARealReleaseOfAKeyPressedInTheFieldSwitches) {
    struct Key {
        QEvent::Type type;
        bool autoRepeat;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        int opens;
    };
    constexpr auto press = QEvent::KeyPress;
    constexpr auto release = QEvent::KeyRelease;
    const Case cases[] = {
        {"press and release", {{press, false}, {release, false}}, 1},
        // Held: X sends the repeats as release/press pairs, then the real release.
        {"held key",
         {{press, false},
          {release, true},
          {press, true},
          {release, true},
          {press, true},
          {release, false}},
         1},
        // Return closed a message box: only its release reaches the field.
        {"release without a press", {{release, false}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addPort("COM1:");
        start();
        opens.clear();
        form->eCOM->setText("7");  // does not open: every attempt would try again
        for (const Key& key : c.keys) sendKey(key.type, Qt::Key_End, key.autoRepeat);
        EXPECT_EQ(opens["COM7:"], c.opens);
    }
}

TEST_F(WindowTest, AFailedOpenShowsTheSystemsReasonBelowTheMessage) {
    serial::setPortResolver([](std::string_view) -> serial::PortHandle {
        serial::setOpenFailureReason(
            "Das Gerät /dev/ttyS6 gibt es nicht (No such file or directory).");
        return nullptr;
    });
    start({"/COM7"});
    ASSERT_FALSE(boxes.messages.empty());
    EXPECT_EQ(boxes.messages[0], "Kann Comport COM7: nicht öffnen");
    EXPECT_EQ(boxes.informatives[0],
              "Das Gerät /dev/ttyS6 gibt es nicht (No such file or directory).");
}

TEST(QtTranslations, QtsOwnButtonsAndDialogsSpeakGerman) {
    const auto german = app::installGermanQtTranslations();
    ASSERT_TRUE(german) << "qtbase_de.qm missing (qt6-translations-l10n)";
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Ja");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "&Nein");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), "Speichern unter");
}

TEST_F(WindowTest, MissingDataFileIsReportedAndStartUpGoesOn) {
    auto port = addPort("COM2:");
    start({"/DATA=/nonexistent/m.txt", "/DATA=", "-com2"});
    ASSERT_EQ(boxes.errors.size(), 2u);
    EXPECT_EQ(boxes.errors[0],
              "Cannot open file \"/nonexistent/m.txt\". No such file or directory.");
    EXPECT_EQ(opens["COM2:"], 1);  // a COM switch after DATA still counts
    EXPECT_NE(form->ledPanel, nullptr);
}

TEST_F(WindowTest, PortSwitchClosesTheOldPortAndShowsTheNewOne) {
    auto one = addPort("COM1:");
    auto three = addPort("COM3:");
    start();
    typeInCom("3");
    EXPECT_EQ(opens["COM3:"], 1);
    EXPECT_EQ(form->lCommstr0->text(), "COM3");
    EXPECT_TRUE(one->isClosed());
    typeInCom("3");  // a key that changes nothing
    EXPECT_EQ(opens["COM3:"], 1);
    typeInCom("");  // deleting the whole text does nothing
    EXPECT_EQ(connection().hComPort, three);
}

TEST_F(WindowTest, LongPortTextOpensOnceNotAtEveryKey) {
    addPort("COM1:");
    addPort("COM12:");
    start();
    typeInCom("12");
    typeInCom("12");
    typeInCom("12");
    EXPECT_EQ(opens["COM12:"], 1);
}

TEST_F(WindowTest, FailedOpenIsRetriedAtTheNextKey) {
    addPort("COM1:");
    start();
    typeInCom("7");
    EXPECT_EQ(boxes.messages.front(), "Kann Comport COM7: nicht öffnen");
    addPort("COM7:");
    boxes.messages.clear();
    typeInCom("7");
    EXPECT_EQ(opens["COM7:"], 2);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(connection().comName, "7");
}

}  // namespace
}  // namespace vadrel::testing
