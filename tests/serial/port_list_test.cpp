// SPDX-License-Identifier: GPL-3.0-or-later
// The port list and the sysfs reading behind it, on a small tree shaped like a real machine's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "serial/port_list.h"
#include "serial/sysfs_tty.h"

namespace vadrel::serial {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "port-list-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        top = pattern;
        roots = {(top / "sys").string(), (top / "proc").string(), (top / "dev").string()};
        fs::create_directories(top / "proc");
        fs::create_directories(top / "dev");
        write(top / "proc" / "consoles", "ttyS0                -W- (EC  p a)    4:64\n");
        write(sys() / "class" / "tty" / "console" / "active", "tty0 ttyS0\n");
        fs::create_directories(sys() / "class" / "tty" / "tty0");
    }
    void TearDown() override { fs::remove_all(top); }

    fs::path sys() const { return top / "sys"; }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void linkDriver(const fs::path& device, const std::string& bus, const std::string& driver) {
        const fs::path target = sys() / "bus" / bus / "drivers" / driver;
        fs::create_directories(target);
        fs::create_directories(device);
        fs::create_directory_symlink(target, device / "driver");
    }
    fs::path addTty(const std::string& name, const fs::path& device) {
        fs::create_directories(device);
        fs::create_directories(sys() / "class" / "tty" / name);
        fs::create_directory_symlink(device, sys() / "class" / "tty" / name / "device");
        return sys() / "class" / "tty" / name;
    }
    // An 8250 port as newer kernels put it: serial_core's port and controller devices between
    // the terminal and the UART's driver.
    void addUart(const std::string& name, const fs::path& uart, const std::string& driver,
                 int type) {
        const fs::path port =
            uart / (uart.filename().string() + ":0") / (uart.filename().string() + ":0.0");
        linkDriver(uart, "pnp", driver);
        linkDriver(port.parent_path(), "serial-base", "ctrl");
        linkDriver(port, "serial-base", "port");
        write(addTty(name, port) / "type", std::to_string(type) + "\n");
    }
    void addUsb(const std::string& name, const std::string& usbDevice, const std::string& driver,
                const std::string& product, bool hasPort = true) {
        const fs::path usb = sys() / "devices" / "usb1" / usbDevice;
        write(usb / "product", product + "\n");
        const fs::path interface = usb / (usbDevice + ":1.0");
        const fs::path port = hasPort ? interface / name : interface;
        linkDriver(port, hasPort ? "usb-serial" : "usb", driver);
        addTty(name, port);
        if (driver == "ftdi_sio") write(port / "latency_timer", "16\n");
    }

    fs::path top;
    SystemRoots roots;
};

TEST_F(PortListTest, SysfsNamesTheDriverBehindEachKindOfTerminal) {
    addUart("ttyS0", sys() / "devices" / "pnp0" / "00:00", "serial", 4);
    addUsb("ttyUSB0", "1-1", "ftdi_sio", "FT232R USB UART");
    addUsb("ttyACM0", "1-2", "cdc_acm", "Pico", false);
    struct Case {
        const char* tty;
        const char* driver;
        const char* product;
        const char* method;
    };
    const Case cases[] = {
        {"ttyS0", "serial", "", "Treiber zählt"},
        {"ttyUSB0", "ftdi_sio", "FT232R USB UART", "Latenz 16 ms"},
        {"ttyACM0", "cdc_acm", "Pico", "kein CTS"},
        {"ttyUSB9", "", "", "unbekannt (wird beim Öffnen geprüft)"},  // not there at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        const TtyInfo info = readTtyInfo(roots.sys, c.tty);
        EXPECT_EQ(info.driver, c.driver);
        EXPECT_EQ(info.product, c.product);
        EXPECT_EQ(ctsMethodListText(ctsMethodOf(info)), c.method);
    }
}

TEST_F(PortListTest, ListsRealPortsInOrderWithConsolesRefused) {
    addUart("ttyS0", sys() / "devices" / "pnp0" / "00:00", "serial", 4);
    addUart("ttyS1", sys() / "devices" / "platform" / "serial8250", "serial8250", 0);  // no UART
    addUsb("ttyUSB10", "1-3", "pl2303", "USB-Serial Controller");
    addUsb("ttyUSB2", "1-1", "ftdi_sio", "FT232R USB UART");
    addUsb("ttyACM0", "1-2", "cdc_acm", "Pico", false);
    fs::create_directories(top / "dev" / "serial" / "by-id");
    fs::create_symlink("../../ttyUSB2",
                       top / "dev" / "serial" / "by-id" / "usb-FTDI_A1-if00-port0");
    write(top / "dev" / "ttyUSB2", "");

    const std::string expected =
        "/dev/ttyS0  serial  abgelehnt: Systemkonsole\n"
        "/dev/ttyUSB2                            ftdi_sio    Latenz 16 ms                          "
        "         FT232R USB UART\n"
        "/dev/ttyUSB10                           pl2303      Treiber meldet                        "
        "         USB-Serial Controller\n"
        "/dev/ttyACM0                            cdc_acm     kein CTS                              "
        "         Pico\n"
        "/dev/serial/by-id/usb-FTDI_A1-if00-port0  ftdi_sio    Latenz 16 ms                       "
        "            FT232R USB UART\n"
        "SIM                                     simuliert   Treiber zählt                         "
        "         simuliertes Zählrohr, 25 Impulse/min\n";
    const std::vector<PortEntry> ports = listPorts(roots);
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[4].ttyName, "ttyUSB2");
    std::string text = portListText(ports);
    // Compare by words: the columns' padding is for the eye.
    const auto words = [](const std::string& lines) {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(lines);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream split(line);
            out.emplace_back(std::istream_iterator<std::string>(split),
                             std::istream_iterator<std::string>());
        }
        return out;
    };
    EXPECT_EQ(words(text), words(expected)) << text;
}

// Stable names are links: followed to their end, a chain that reaches the console is the
// console; a link that leads nowhere or in a circle is no port.
TEST_F(PortListTest, StableNamesAreFollowedToTheirEnd) {
    addUart("ttyS0", sys() / "devices" / "pnp0" / "00:00", "serial", 4);
    addUsb("ttyUSB0", "1-1", "ftdi_sio", "FT232R USB UART");
    write(top / "dev" / "ttyS0", "");
    write(top / "dev" / "ttyUSB0", "");
    const fs::path byId = top / "dev" / "serial" / "by-id";
    fs::create_directories(byId);
    fs::create_symlink("../ttyS0", top / "dev" / "serial" / "console-alias");
    fs::create_symlink("../console-alias", byId / "a-chain-to-the-console");
    fs::create_symlink("../../ttyUSB0", byId / "b-adapter");
    fs::create_symlink("../../ttyUSB7", byId / "c-unplugged");
    fs::create_symlink("d-loop", byId / "d-loop");

    std::vector<std::string> listed;
    for (const PortEntry& port : listPorts(roots))
        listed.push_back(port.portText + " " + port.ttyName + " " + port.refusal);
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "/dev/ttyS0 ttyS0 Systemkonsole",
                          "/dev/ttyUSB0 ttyUSB0 ",
                          "/dev/serial/by-id/a-chain-to-the-console ttyS0 Systemkonsole",
                          "/dev/serial/by-id/b-adapter ttyUSB0 ",
                          "SIM  ",
                      }));
}

// Names and products come from devices: what a line or a menu entry shows cannot be steered by
// control characters in them, and a driver nobody knows is not advertised as counting.
TEST_F(PortListTest, ListLinesEscapeWhatDevicesNameAndAdmitWhatIsUnknown) {
    addUsb("ttyUSB0", "1-1", "mystery", "Evil\x1b[2J\rProduct");
    addTty("ttyACM3", sys() / "devices" / "virtual" / "ttyACM3");  // no driver link
    const std::vector<PortEntry> ports = listPorts(roots);
    ASSERT_EQ(ports.size(), 3u);
    const std::string text = portListText(ports);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("Evil\\x1b[2J\\x0dProduct"), std::string::npos) << text;
    EXPECT_EQ(portEntryLabel(ports[0]),
              "/dev/ttyUSB0 – mystery, Evil\\x1b[2J\\x0dProduct – unbekannt (wird beim Öffnen "
              "geprüft)");
    EXPECT_EQ(ctsMethodListText(ports[1].method), "unbekannt (wird beim Öffnen geprüft)");
    EXPECT_EQ(ctsMethodExplanation(ports[1].method).find("zählt jede"), std::string::npos)
        << "the tooltip does not promise a count";
}

TEST_F(PortListTest, UnreadableConsoleListRefusesEveryDevice) {
    addUsb("ttyUSB0", "1-1", "ftdi_sio", "FT232R USB UART");
    fs::remove(top / "proc" / "consoles");
    const std::vector<PortEntry> ports = listPorts(roots);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0].refusal, "");
    EXPECT_EQ(ports[1].portText, "SIM");
    EXPECT_EQ(ports[1].refusal, "");
}

}  // namespace
}  // namespace vadrel::serial
