// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The communications operations the program needs, behind one interface. Results keep the
// classic semantics: a success flag, and a handle that can be invalid (an empty PortHandle).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/cts_method.h"

namespace vadrel::serial {

// Event mask bits.
inline constexpr uint32_t EV_CTS = 0x0008;

// Modem status bits.
inline constexpr uint32_t MS_CTS_ON = 0x0010;
inline constexpr uint32_t MS_DSR_ON = 0x0020;
inline constexpr uint32_t MS_RING_ON = 0x0040;
inline constexpr uint32_t MS_RLSD_ON = 0x0080;

// Line commands.
enum class LineCommand : uint32_t { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// The settings record, laid out as the classic device-control block.
struct Dcb {
    uint32_t baudRate = 0;
    uint32_t flags = 0;  // the record's bit fields taken together
    uint16_t wReserved = 0;
    uint16_t xonLim = 0;
    uint16_t xoffLim = 0;
    uint8_t byteSize = 0;
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    char xonChar = 0;
    char xoffChar = 0;
    char errorChar = 0;
    char eofChar = 0;
    char evtChar = 0;
    uint16_t wReserved1 = 0;
};

struct CommTimeouts {
    uint32_t readIntervalTimeout = 0;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 0;
};

// One completed wait: the events that occurred (0 when the wait was released by a change of the
// event mask) and the high-resolution counter value taken where the layer saw the change.
struct CommEvent {
    uint32_t mask = 0;
    int64_t stamp = 0;
};

// An open port. Every operation may be called from the window thread while another thread is
// blocked in waitCommEvent; none of them waits for that wait, and setCommMask releases it.
class CommDevice {
  public:
    virtual ~CommDevice() = default;
    virtual void close() = 0;
    virtual bool setupComm(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual bool setCommTimeouts(const CommTimeouts& timeouts) = 0;
    virtual bool getCommState(Dcb& dcb) = 0;
    virtual bool getCommMask(uint32_t& mask) = 0;
    // Sets the events to watch. Releases a pending wait with mask 0 and drops events not yet
    // taken by a wait.
    virtual bool setCommMask(uint32_t mask) = 0;
    // Blocks until a watched event occurs or the mask changes. Every CTS change is delivered as
    // an event of its own, none lost or merged, even those that happen while no wait is pending.
    // Fails (false) when the port is closed or the device has gone.
    virtual bool waitCommEvent(CommEvent& event) = 0;
    // How many events are queued that a wait would return at once (0 where the device cannot
    // tell), so that a stop can let them be taken before its mask change drops them.
    virtual std::size_t queuedEvents() { return 0; }
    virtual bool getCommModemStatus(uint32_t& status) = 0;
    virtual bool escapeCommFunction(LineCommand command) = 0;
    virtual bool setCommBreak() = 0;
    virtual bool clearCommBreak() = 0;
    // Where this port's CTS changes come from, as far as it knows now: an unknown driver's
    // method may change during a run once probing has found what the driver does.
    virtual CtsMethod ctsMethod() const { return {}; }
};

// The port handle: empty when invalid.
using PortHandle = std::shared_ptr<CommDevice>;

// Why the latest CreateFile on this thread failed, in words for the user (German); empty after
// a successful open or when no reason is known.
const std::string& openFailureReason();
void setOpenFailureReason(std::string reason);

// The resolver that CreateFile uses. Tests install one that never reaches a real device.
using PortResolver = std::function<PortHandle(std::string_view name)>;
void setPortResolver(PortResolver resolver);  // empty: back to the default
PortHandle defaultResolve(std::string_view name);

// What a classic name stands for.
struct ResolvedName {
    enum class Kind { none, device, simulated } kind = Kind::none;
    std::string path;     // device path for Kind::device
    std::string simSpec;  // the text after "COM" for Kind::simulated, such as "SIM600R"
};
ResolvedName resolvePortName(std::string_view name);

// Opens a port by its classic name ("COM" + port text + ":") through the installed resolver:
// "COM<n>:" (n >= 1) -> /dev/ttyS<n-1>; "COM/...:" -> that device path; "COMSIM...:" -> the
// simulated counter tube. Anything else does not open. Reasons go to standard error.
PortHandle CreateFile(std::string_view name);
// The operations on a handle; each fails (false) on an invalid handle.
void CloseHandle(const PortHandle& port);
bool SetupComm(const PortHandle& port, uint32_t inQueue, uint32_t outQueue);
bool SetCommTimeouts(const PortHandle& port, const CommTimeouts& timeouts);
bool GetCommState(const PortHandle& port, Dcb& dcb);
bool GetCommMask(const PortHandle& port, uint32_t& mask);
bool SetCommMask(const PortHandle& port, uint32_t mask);
bool WaitCommEvent(const PortHandle& port, CommEvent& event);
// 0 on an invalid handle.
std::size_t QueuedCommEvents(const PortHandle& port);
bool GetCommModemStatus(const PortHandle& port, uint32_t& status);
bool EscapeCommFunction(const PortHandle& port, LineCommand command);
bool SetCommBreak(const PortHandle& port);
bool ClearCommBreak(const PortHandle& port);
// The CTS method of an open port; empty on an invalid handle.
std::optional<CtsMethod> CtsMethodOf(const PortHandle& port);

}  // namespace vadrel::serial
