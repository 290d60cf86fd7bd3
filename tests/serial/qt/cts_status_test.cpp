// SPDX-License-Identifier: GPL-3.0-or-later
// The window tells how the port counts CTS: the status bar panel, and the box at the start of a
// run on a port that cannot count.
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

serial::CtsMethod methodOf(const char* driver) {
    return serial::ctsMethodForDriver(driver);
}

class CtsStatusTest : public WindowTest {
  protected:
    QLabel* methodPanel() const { return form->StatusBar1Panels.at(1); }
    void startRun() {
        form->bLogCtl->click();
        ASSERT_EQ(form->bLogCtl->text(), "stopp");
    }
    void stopRun() {
        form->bLogCtl->click();
        ASSERT_EQ(form->bLogCtl->text(), "run");
    }
};

TEST_F(CtsStatusTest, PanelShowsTheOpenPortsMethodAndFollowsASwitch) {
    addPort("COM1:")->method = methodOf("serial8250");
    auto ftdi = addPort("COM/dev/ttyUSB0:");
    ftdi->method = methodOf("ftdi_sio");
    addPort("COM/dev/ttyUSB1:")->method = methodOf("cp210x");
    start();
    EXPECT_EQ(methodPanel()->text(), "Treiber zählt");
    EXPECT_NE(methodPanel()->toolTip().indexOf("serial8250"), -1);

    typeInCom("/dev/ttyUSB0");
    EXPECT_EQ(methodPanel()->text(), "Latenz 16 ms");
    EXPECT_NE(methodPanel()->toolTip().indexOf("latency_timer"), -1) << "names the setting";
    typeInCom("/dev/ttyUSB1");
    EXPECT_EQ(methodPanel()->text(), "Abtastung 1 kHz");
    const QFontMetrics metrics(methodPanel()->font());
    EXPECT_LE(metrics.horizontalAdvance(methodPanel()->text()),
              methodPanel()->contentsRect().width())
        << "the text fits its panel";
    typeInCom("9");  // no such port
    EXPECT_EQ(methodPanel()->text(), "");
    EXPECT_EQ(form->StatusBar1Panels.size(), 4u);
}

// A pty names no driver: the panel says it is being checked and shows what was found.
TEST_F(CtsStatusTest, PanelFollowsAPortThatChecksItsDriverUntilItKnows) {
    auto pty = addPort("COM/dev/pts/3:");
    pty->method = serial::ctsMethodForDriver("");
    addPort("COM1:");
    start();
    typeInCom("/dev/pts/3");
    EXPECT_EQ(methodPanel()->text(), "wird geprüft");
    EXPECT_NE(methodPanel()->toolTip().indexOf("unbekannt"), -1);
    serial::CtsMethod found;
    found.source = serial::CtsSource::waitAndLevel;
    pty->method = found;
    EXPECT_TRUE(processUntil([&] { return methodPanel()->text() == "Treiber meldet"; }, 5000))
        << methodPanel()->text().toStdString();
}

// What the panel shows while a box is open.
class PanelAtEachBox : public Messages {
  public:
    explicit PanelAtEachBox(const QLabel* panel) : panel_(panel), previous_(&messages()) {
        setMessages(this);
    }
    ~PanelAtEachBox() override { setMessages(previous_); }
    void showMessage(const std::string& text) override { showMessage(text, {}); }
    void showMessage(const std::string& text, const std::string&) override {
        shown.push_back(text + " | " + panel_->text().toStdString());
    }
    void showError(const std::string& text) override { showMessage(text, {}); }
    std::vector<std::string> shown;

  private:
    const QLabel* panel_;
    Messages* previous_;
};

// A refused open leaves no method of the port before it on the screen, not even while its box
// is open.
TEST_F(CtsStatusTest, RefusedOpenClearsThePanelBeforeItsBox) {
    addPort("COM1:")->method = methodOf("ftdi_sio");
    start();
    ASSERT_EQ(methodPanel()->text(), "Latenz 16 ms");
    PanelAtEachBox boxesSeen(methodPanel());
    typeInCom("9");
    ASSERT_FALSE(boxesSeen.shown.empty());
    EXPECT_EQ(boxesSeen.shown[0], "Kann Comport COM9: nicht öffnen | ");
    EXPECT_EQ(methodPanel()->text(), "");
}

TEST_F(CtsStatusTest, RunOnAPortWithoutCtsSaysSoOncePerPort) {
    addPort("COM1:")->method = methodOf("cdc_acm");
    addPort("COM/dev/ttyACM1:")->method = methodOf("cdc_acm");
    addPort("COM/dev/ttyUSB0:")->method = methodOf("ftdi_sio");
    start();
    boxes.messages.clear();
    EXPECT_EQ(methodPanel()->text(), "kein CTS");

    startRun();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0],
              "Kein CTS an COM1: der Treiber cdc_acm meldet keine CTS-Änderungen, es wird nichts "
              "gezählt");
    stopRun();
    startRun();
    EXPECT_EQ(boxes.messages.size(), 1u) << "once per port";

    // A switch during the run starts watching the new port: said there too, and only there.
    typeInCom("/dev/ttyUSB0");
    EXPECT_EQ(boxes.messages.size(), 1u);
    typeInCom("/dev/ttyACM1");
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_NE(boxes.messages[1].find("COM/dev/ttyACM1:"), std::string::npos);
    stopRun();
}

TEST_F(CtsStatusTest, ChoosingFromThePortListSwitchesOnceAndConsolesCannotBeChosen) {
    addPort("COM1:");
    addPort("COM/dev/ttyUSB0:")->method = methodOf("ftdi_sio");
    serial::PortEntry console;
    console.portText = "/dev/ttyS0";
    console.ttyName = "ttyS0";
    console.driver = "serial";
    console.refusal = "Systemkonsole";
    console.method = methodOf("serial");
    serial::PortEntry ftdi;
    ftdi.portText = "/dev/ttyUSB0";
    ftdi.ttyName = "ttyUSB0";
    ftdi.driver = "ftdi_sio";
    ftdi.product = "FT232R USB UART";
    ftdi.method = methodOf("ftdi_sio");
    serial::PortEntry sim;
    sim.portText = "SIM";
    portList = {console, ftdi, sim};
    start();
    opens.clear();

    form->portMenu().fill();
    const QList<QAction*> items = form->portMenu().menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text().toStdString(), "/dev/ttyS0 – serial – abgelehnt: Systemkonsole");
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->text().toStdString(),
              "/dev/ttyUSB0 – ftdi_sio, FT232R USB UART – Latenz 16 ms");
    EXPECT_TRUE(items[1]->isEnabled());

    items[1]->trigger();
    EXPECT_EQ(form->eCOM->text(), "/dev/ttyUSB0");
    EXPECT_EQ(opens, (std::map<std::string, int>{{"COM/dev/ttyUSB0:", 1}})) << "one switch";
    EXPECT_EQ(methodPanel()->text(), "Latenz 16 ms");
    // The list is read afresh each time it opens.
    portList = {sim};
    form->portMenu().fill();
    EXPECT_EQ(form->portMenu().menu()->actions().size(), 1);
}

// Hundreds of adapters: the drop-down groups them by kind instead of running off the screen; an
// "&" in a product shows as itself instead of marking a shortcut.
TEST_F(CtsStatusTest, LongPortListStaysOnTheScreen) {
    addPort("COM1:");
    portList.clear();
    for (int i = 0; i < 300; ++i) {
        serial::PortEntry adapter;
        adapter.portText = "/dev/ttyUSB" + std::to_string(i);
        adapter.ttyName = "ttyUSB" + std::to_string(i);
        adapter.driver = "ftdi_sio";
        adapter.product = "R&D Adapter";
        adapter.method = methodOf("ftdi_sio");
        portList.push_back(adapter);
    }
    serial::PortEntry sim;
    sim.portText = "SIM";
    portList.push_back(sim);
    start();

    form->portMenu().fill();
    const QList<QAction*> groups = form->portMenu().menu()->actions();
    ASSERT_EQ(groups.size(), 2);
    ASSERT_NE(groups[0]->menu(), nullptr);
    EXPECT_EQ(groups[0]->text().toStdString(), "ttyUSB (300)");
    QMenu* adapters = groups[0]->menu();
    ASSERT_EQ(adapters->actions().size(), 300);
    EXPECT_EQ(adapters->actions()[7]->text().toStdString(),
              "/dev/ttyUSB7 – ftdi_sio, R&&D Adapter – Latenz 16 ms");
    adapters->actions()[7]->trigger();
    EXPECT_EQ(form->eCOM->text(), "/dev/ttyUSB7");
}

}  // namespace
}  // namespace vadrel::testing
