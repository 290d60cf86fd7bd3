// SPDX-License-Identifier: GPL-3.0-or-later
// Port names and the free functions of the interface.
#include <gtest/gtest.h>

#include <string>

#include "serial/comm.h"
#include "serial/simulated_tube.h"

namespace vadrel::serial {
namespace {

using Kind = ResolvedName::Kind;

TEST(ResolvePortName, MapsClassicNames) {
    const struct {
        const char* name;
        Kind kind;
        const char* path;
        const char* simSpec;
    } cases[] = {
        {"COM1:", Kind::device, "/dev/ttyS0", ""},
        {"COM13:", Kind::device, "/dev/ttyS12", ""},
        {"com2:", Kind::device, "/dev/ttyS1", ""},
        {"COM/dev/ttyUSB0:", Kind::device, "/dev/ttyUSB0", ""},
        {"COM/dev/serial/by-id/x:y:", Kind::device, "/dev/serial/by-id/x:y", ""},
        {"COMSIM:", Kind::simulated, "", "SIM"},
        {"COMsim600r:", Kind::simulated, "", "sim600r"},
        {"COMSIMxyz:", Kind::simulated, "", "SIMxyz"},  // parsed (and refused) on open
        {"COM0:", Kind::none, "", ""},
        {"COM:", Kind::none, "", ""},
        {"COM1", Kind::none, "", ""},
        {"COM-1:", Kind::none, "", ""},
        {"COM 1:", Kind::none, "", ""},
        {"COM1x:", Kind::none, "", ""},
        {"COMx:", Kind::none, "", ""},
        {"COMdev/ttyUSB0:", Kind::none, "", ""},
        {"COM99999999999:", Kind::none, "", ""},
        {"LPT1:", Kind::none, "", ""},
        {"", Kind::none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedName resolved = resolvePortName(c.name);
        EXPECT_EQ(resolved.kind, c.kind);
        EXPECT_EQ(resolved.path, c.path);
        EXPECT_EQ(resolved.simSpec, c.simSpec);
    }
}

TEST(CreateFile, UsesTheInstalledResolverUntilItIsRemoved) {
    std::string asked;
    setPortResolver([&](std::string_view name) -> PortHandle {
        asked = name;
        SimOptions options;
        options.manual = true;
        return std::make_shared<SimulatedTube>(options);
    });
    EXPECT_TRUE(CreateFile("COM1:"));
    EXPECT_EQ(asked, "COM1:");
    setPortResolver({});
    asked.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateFile("COMnothing:"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(asked.empty());
    EXPECT_NE(said.find("COMnothing: names no port"), std::string::npos) << said;
    EXPECT_EQ(said.find("::"), std::string::npos) << said;
    EXPECT_NE(openFailureReason().find("COMnothing: bezeichnet keinen Port"), std::string::npos);
    // The next open starts without the old reason.
    setPortResolver([](std::string_view) -> PortHandle { return nullptr; });
    EXPECT_FALSE(CreateFile("COM1:"));
    EXPECT_EQ(openFailureReason(), "");
    setPortResolver({});
}

TEST(CreateFile, OpensTheSimulatedTubeByItsText) {
    const auto tube = std::dynamic_pointer_cast<SimulatedTube>(defaultResolve("COMsim600R:"));
    ASSERT_TRUE(tube);
    EXPECT_EQ(tube->options().ratePerMinute, 600);
    EXPECT_TRUE(tube->options().regular);
    tube->close();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(defaultResolve("COMSIM-5:"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("COMSIM-5: not a simulated counter"), std::string::npos) << said;
    EXPECT_EQ(said.find("::"), std::string::npos) << said;
}

TEST(CommFunctions, FailOnAnEmptyHandle) {
    const PortHandle none;
    Dcb dcb;
    uint32_t word = 0;
    CommEvent event;
    CloseHandle(none);
    EXPECT_FALSE(SetupComm(none, 128, 128));
    EXPECT_FALSE(SetCommTimeouts(none, {}));
    EXPECT_FALSE(GetCommState(none, dcb));
    EXPECT_FALSE(GetCommMask(none, word));
    EXPECT_FALSE(SetCommMask(none, EV_CTS));
    EXPECT_FALSE(WaitCommEvent(none, event));
    EXPECT_FALSE(GetCommModemStatus(none, word));
    EXPECT_FALSE(EscapeCommFunction(none, LineCommand::SETRTS));
    EXPECT_FALSE(SetCommBreak(none));
    EXPECT_FALSE(ClearCommBreak(none));
}

}  // namespace
}  // namespace vadrel::serial
