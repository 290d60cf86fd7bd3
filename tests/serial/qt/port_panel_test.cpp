// SPDX-License-Identifier: GPL-3.0-or-later
// The lamps, the line switches and the settings readout.
#include "serial/qt/port_readout.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

using serial::LineCommand;

std::vector<bool> lampsLit(const app::TForm1& form) {
    std::vector<bool> lit;
    for (const auto& led : form.ledPanel->LEDs) lit.push_back(led.Lit);
    return lit;
}

TEST_F(WindowTest, DeviceRaisingDsrOnlyLightsTheDsrLamp) {
    addPort("COM1:")->modemStatus = serial::MS_DSR_ON;
    start();
    EXPECT_EQ(lampsLit(*form), (std::vector<bool>{false, true, false, false}));
    std::vector<QString> captions;
    for (const auto& led : form->ledPanel->LEDs) captions.push_back(led.Caption);
    EXPECT_EQ(captions, (std::vector<QString>{"CTS", "DSR", "Ring", "RLSD"}));
}

TEST_F(WindowTest, LampsAreTenPixelCirclesWithABlackOutline) {
    addPort("COM1:")->modemStatus = serial::MS_DSR_ON;
    start();
    const QImage image = form->ledPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = image.pixel(3, 3);  // inside the panel's bevel
    const QRgb black = qRgb(0, 0, 0);
    for (int lamp = 0; lamp < 2; ++lamp) {
        SCOPED_TRACE(lamp);
        const int top = 20 * lamp;
        const QRgb fill = lamp == 1 ? qRgb(0, 0x80, 0) : qRgb(255, 255, 255);
        int left = -1, right = -1, upper = -1, lower = -1;
        for (int y = top + 2; y < top + 18; ++y) {
            for (int x = 2; x < 17; ++x) {
                const QRgb pixel = image.pixel(x, y);
                EXPECT_TRUE(pixel == background || pixel == black || pixel == fill)
                    << "a blended pixel at " << x << "," << y << ": " << std::hex << pixel;
                if (pixel == background) continue;
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
                upper = upper < 0 ? y : std::min(upper, y);
                lower = std::max(lower, y);
            }
        }
        EXPECT_EQ(left, 5);
        EXPECT_EQ(right, 14);
        EXPECT_EQ(upper, top + 5);
        EXPECT_EQ(lower, top + 14);
        EXPECT_EQ(image.pixel(5, top + 10), black);
        EXPECT_EQ(image.pixel(10, top + 10), fill);
    }
}

TEST_F(WindowTest, LineBoxesLieInsideTheModemControlFrame) {
    addPort("COM1:");
    start();
    const QRect inside = form->GroupBox1->contentsRect();
    for (const QCheckBox* box : {form->cDTR, form->cRTS, form->cBreak})
        EXPECT_TRUE(inside.contains(box->geometry()))
            << box->text().toStdString() << " at y " << box->y() << ", frame from " << inside.top()
            << " to " << inside.bottom();
    EXPECT_LT(form->cDTR->geometry().bottom(), form->cRTS->y());
    EXPECT_LT(form->cRTS->geometry().bottom(), form->cBreak->y());
    // The frame keeps clear of the COM-Port field's label below it.
    EXPECT_LT(form->GroupBox1->geometry().bottom(), form->eCOMLabel->y());
}

TEST_F(WindowTest, RtsLoopedBackToCtsLightsTheCtsLampAtOnce) {
    auto port = addPort("COM1:");
    port->loopRtsToCts = true;
    start();
    port->takeCommands();
    form->cRTS->setChecked(true);
    EXPECT_TRUE(form->ledPanel->LEDs[0].Lit);
    form->cRTS->setChecked(false);
    EXPECT_FALSE(form->ledPanel->LEDs[0].Lit);
    EXPECT_EQ(port->takeCommands(),
              (std::vector{FakePort::Command::setRts, FakePort::Command::clearRts}));
}

TEST_F(WindowTest, LineBoxesSendOnlyWhenTheirStateChanges) {
    auto port = addPort("COM1:");
    start();
    port->takeCommands();
    form->cDTR->setChecked(false);  // already unchecked
    form->cBreak->setChecked(false);
    EXPECT_TRUE(port->takeCommands().empty());
    form->cDTR->click();
    form->cBreak->click();
    form->cBreak->click();
    EXPECT_EQ(port->takeCommands(),
              (std::vector{FakePort::Command::setDtr, FakePort::Command::breakOn,
                           FakePort::Command::breakOff}));
}

TEST_F(WindowTest, SettingsLinesForA9600Port) {
    auto port = addPort("COM1:");
    port->settings = serial::Dcb{.baudRate = 9600,
                                 .flags = 0x1011,
                                 .xonLim = 0x800,
                                 .xoffLim = 0x200,
                                 .byteSize = 8,
                                 .xonChar = 0x11,
                                 .xoffChar = 0x13};
    start();
    EXPECT_EQ(form->lCommstr0->text(), "COM1");
    EXPECT_EQ(form->lCommstr1->text(),
              "Baudrate 9600 flags=1011 XonLim=800 XoffLim=200 size=8 Parity=N Stopbits=1 res1=0 "
              "res2=0");
    EXPECT_EQ(form->lCommstr2->text(),
              "characters: Xon=$11,Xoff=$13,Error=$0,Eof=$0,Evt=$0 evtmsk:00000000");
}

TEST_F(WindowTest, FailedReadAfterAGoodOneRepeatsTheEarlierValues) {
    auto good = addPort("COM1:");
    good->settings = serial::Dcb{.baudRate = 19200, .byteSize = 7, .parity = 2, .stopBits = 2};
    auto bad = addPort("COM2:");
    bad->failStateRead = true;
    start();
    const QString before = form->lCommstr1->text();
    typeInCom("2");
    EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Fehler beim GetCommState"}));
    EXPECT_EQ(form->lCommstr1->text(), before);
    EXPECT_EQ(form->lCommstr0->text(), "COM2");
}

TEST_F(WindowTest, ZeroRecordBeforeAnySuccessfulRead) {
    start({"/COM9"});
    EXPECT_EQ(form->lCommstr1->text(),
              "Baudrate 0 flags=0 XonLim=0 XoffLim=0 size=0 Parity=N Stopbits=1 res1=0 res2=0");
    EXPECT_EQ(form->lCommstr2->text(),
              "characters: Xon=$0,Xoff=$0,Error=$0,Eof=$0,Evt=$0 evtmsk:00000000");
}

struct FramingCase {
    uint8_t parity, stopBits;
    const char* shown;
};

TEST(SettingsText, ParityAndStopBitsKeepTheirTextWhenOutOfRange) {
    const FramingCase cases[] = {{0, 0, "Parity=N Stopbits=1 "}, {1, 1, "Parity=O Stopbits=1.5 "},
                                 {2, 2, "Parity=E Stopbits=2 "}, {3, 7, "Parity=M Stopbits=2 "},
                                 {9, 0, "Parity=M Stopbits=1 "}, {4, 9, "Parity=S Stopbits=1 "}};
    char parity = 'N';
    std::string stopBits = "?";
    for (const FramingCase& c : cases) {
        serial::Dcb dcb{.baudRate = 1200,
                        .flags = 0xABCDEF,
                        .wReserved = 0x1F,
                        .parity = c.parity,
                        .stopBits = c.stopBits,
                        .evtChar = char(0xFE),
                        .wReserved1 = 0xC0};
        const auto text = serial::formatSettings(dcb, parity, stopBits);
        EXPECT_NE(text.settings.find(c.shown), std::string::npos) << text.settings;
        EXPECT_NE(text.settings.find("flags=ABCDEF"), std::string::npos);
        EXPECT_NE(text.settings.find("res1=1F res2=C0"), std::string::npos);
        EXPECT_NE(text.characters.find("Evt=$FE"), std::string::npos);
    }
}

TEST_F(WindowTest, EventMaskSuffixShowsTheMaskOfTheMoment) {
    auto port = addPort("COM1:");
    start();
    port->setCommMask(0x1A8);
    form->portReadout().ShowCom();
    EXPECT_TRUE(form->lCommstr2->text().endsWith(" evtmsk:000001A8"))
        << form->lCommstr2->text().toStdString();
}

}  // namespace
}  // namespace vadrel::testing
