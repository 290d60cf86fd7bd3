// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal attributes as the settings record shows them.
#include <gtest/gtest.h>
#include <termios.h>

#include "serial/dcb_flags.h"
#include "serial/posix_port.h"

namespace vadrel::serial {
namespace {

struct MappingCase {
    const char* name;
    speed_t speed;
    tcflag_t cflag;
    tcflag_t iflag;
    uint32_t baudRate;
    uint8_t byteSize;
    uint8_t parity;
    uint8_t stopBits;
    uint32_t flags;
};

constexpr uint32_t kPlain = dcb::plainPortFlags;  // 0x1091
constexpr uint32_t kRtsHandshake =
    (kPlain & ~dcb::rtsControl(3)) | dcb::rtsControl(dcb::RTS_CONTROL_HANDSHAKE);

TEST(DcbFromTermios, MapsEveryFieldWithACounterpart) {
    const MappingCase cases[] = {
        {"9600 8N1", B9600, CS8, 0, 9600, 8, 0, 0, 0x1091},
        {"5 data bits, two stop bits: one and a half", B9600, CS5 | CSTOPB, 0, 9600, 5, 0, 1,
         kPlain},
        {"6 data bits, two stop bits", B9600, CS6 | CSTOPB, 0, 9600, 6, 0, 2, kPlain},
        {"8 data bits, two stop bits", B9600, CS8 | CSTOPB, 0, 9600, 8, 0, 2, kPlain},
        {"7 data bits", B9600, CS7, 0, 9600, 7, 0, 0, kPlain},
        {"odd", B9600, CS8 | PARENB | PARODD, 0, 9600, 8, 1, 0, kPlain},
        {"even", B9600, CS8 | PARENB, 0, 9600, 8, 2, 0, kPlain},
        {"mark", B9600, CS8 | PARENB | PARODD | CMSPAR, 0, 9600, 8, 3, 0, kPlain},
        {"space", B9600, CS8 | PARENB | CMSPAR, 0, 9600, 8, 4, 0, kPlain},
        {"CMSPAR alone is no parity", B9600, CS8 | CMSPAR, 0, 9600, 8, 0, 0, kPlain},
        {"parity checked", B9600, CS8 | PARENB, INPCK, 9600, 8, 2, 0, kPlain | dcb::fParity},
        {"hardware flow control", B115200, CS8 | CRTSCTS, 0, 115200, 8, 0, 0,
         kRtsHandshake | dcb::fOutxCtsFlow},
        {"XON/XOFF both ways", B9600, CS8, IXON | IXOFF, 9600, 8, 0, 0,
         kPlain | dcb::fOutX | dcb::fInX},
        {"hung up: no DTR or RTS", B0, CS8, 0, 0, 8, 0, 0, dcb::fBinary | dcb::fTXContinueOnXoff},
        {"fastest standard speed", B4000000, CS8, 0, 4000000, 8, 0, 0, kPlain},
        {"slowest", B50, CS8, 0, 50, 8, 0, 0, kPlain},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct termios attributes {};
        cfsetospeed(&attributes, c.speed);
        attributes.c_cflag |= c.cflag | CREAD | CLOCAL | HUPCL;
        attributes.c_iflag = c.iflag;
        const Dcb dcb = dcbFromTermios(attributes);
        EXPECT_EQ(dcb.baudRate, c.baudRate);
        EXPECT_EQ(dcb.byteSize, c.byteSize);
        EXPECT_EQ(dcb.parity, c.parity);
        EXPECT_EQ(dcb.stopBits, c.stopBits);
        EXPECT_EQ(dcb.flags, c.flags) << std::hex << dcb.flags;
    }
}

TEST(DcbFromTermios, CharactersFromControlCharsAndTheRestZero) {
    struct termios attributes {};
    cfsetospeed(&attributes, B9600);
    attributes.c_cflag = CS8;
    attributes.c_cc[VSTART] = 0x11;
    attributes.c_cc[VSTOP] = 0x13;
    attributes.c_cc[VEOF] = 0x04;
    attributes.c_cc[VINTR] = 0x03;  // no counterpart
    const Dcb dcb = dcbFromTermios(attributes);
    EXPECT_EQ(dcb.xonChar, 0x11);
    EXPECT_EQ(dcb.xoffChar, 0x13);
    EXPECT_EQ(dcb.eofChar, 0x04);
    EXPECT_EQ(dcb.errorChar, 0);
    EXPECT_EQ(dcb.evtChar, 0);
    EXPECT_EQ(dcb.xonLim, 0);
    EXPECT_EQ(dcb.xoffLim, 0);
    EXPECT_EQ(dcb.wReserved, 0);
    EXPECT_EQ(dcb.wReserved1, 0);
}

}  // namespace
}  // namespace vadrel::serial
