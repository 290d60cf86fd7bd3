// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/comm.h"

#include <cstdio>
#include <mutex>

#include "platform/ascii.h"
#include "serial/posix_port.h"
#include "serial/simulated_tube.h"

namespace vadrel::serial {
namespace {

struct ResolverSlot {
    std::mutex mutex;
    PortResolver resolver;
};

thread_local std::string lastOpenFailure;

ResolverSlot& resolverSlot() {
    static ResolverSlot slot;
    return slot;
}

// A port number: decimal digits with a value from 1 up.
bool portNumber(std::string_view text, unsigned long& number) {
    if (text.empty() || text.size() > 9) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return number >= 1;
}

}  // namespace

ResolvedName resolvePortName(std::string_view name) {
    ResolvedName resolved;
    if (!startsWithIgnoringAsciiCase(name, "COM") || name.size() < 4 || name.back() != ':')
        return resolved;
    const std::string_view text = name.substr(3, name.size() - 4);
    unsigned long number = 0;
    if (portNumber(text, number)) {
        resolved.kind = ResolvedName::Kind::device;
        resolved.path = "/dev/ttyS" + std::to_string(number - 1);
    } else if (!text.empty() && text.front() == '/') {
        resolved.kind = ResolvedName::Kind::device;
        resolved.path = std::string(text);
    } else if (startsWithIgnoringAsciiCase(text, "SIM")) {
        resolved.kind = ResolvedName::Kind::simulated;
        resolved.simSpec = std::string(text);
    }
    return resolved;
}

PortHandle defaultResolve(std::string_view name) {
    const ResolvedName resolved = resolvePortName(name);
    const std::string shown(name);
    switch (resolved.kind) {
        case ResolvedName::Kind::device:
            return openPosixPort(resolved.path);
        case ResolvedName::Kind::simulated:
            if (const auto options = parseSimSpec(resolved.simSpec))
                return std::make_shared<SimulatedTube>(*options);
            // The port's name ends in its colon already.
            std::fprintf(stderr, "%s %s\n", shown.c_str(), simSpecError(resolved.simSpec).c_str());
            setOpenFailureReason(
                simRateAboveLimit(resolved.simSpec)
                    ? resolved.simSpec +
                          ": ein simulierter Zähler liefert höchstens 6000000 Impulse pro Minute "
                          "(100000 pro Sekunde; ein echtes Zählrohr sättigt bei etwa 10000 pro "
                          "Sekunde)."
                    : resolved.simSpec +
                          " ist kein simulierter Zähler: SIM, SIM<Impulse pro Minute> (SIM600, "
                          "SIM0.5), beide auch mit R für gleichmäßige Abstände.");
            return {};
        case ResolvedName::Kind::none:
            break;
    }
    // The name ends with its own colon.
    std::fprintf(stderr,
                 "%s names no port (COM<n>: for /dev/ttyS<n-1>, COM/<device path>: or "
                 "COMSIM...:)\n",
                 shown.c_str());
    setOpenFailureReason(shown +
                         " bezeichnet keinen Port: eine Nummer n für /dev/ttyS<n-1>, einen "
                         "Gerätepfad wie /dev/ttyUSB0 oder SIM für den simulierten Zähler.");
    return {};
}

const std::string& openFailureReason() {
    return lastOpenFailure;
}

void setOpenFailureReason(std::string reason) {
    lastOpenFailure = std::move(reason);
}

void setPortResolver(PortResolver resolver) {
    ResolverSlot& slot = resolverSlot();
    std::lock_guard lock(slot.mutex);
    slot.resolver = std::move(resolver);
}

PortHandle CreateFile(std::string_view name) {
    PortResolver resolver;
    {
        ResolverSlot& slot = resolverSlot();
        std::lock_guard lock(slot.mutex);
        resolver = slot.resolver;
    }
    setOpenFailureReason({});
    return resolver ? resolver(name) : defaultResolve(name);
}

void CloseHandle(const PortHandle& port) {
    if (port) port->close();
}

bool SetupComm(const PortHandle& port, uint32_t inQueue, uint32_t outQueue) {
    return port && port->setupComm(inQueue, outQueue);
}

bool SetCommTimeouts(const PortHandle& port, const CommTimeouts& timeouts) {
    return port && port->setCommTimeouts(timeouts);
}

bool GetCommState(const PortHandle& port, Dcb& dcb) {
    return port && port->getCommState(dcb);
}

bool GetCommMask(const PortHandle& port, uint32_t& mask) {
    return port && port->getCommMask(mask);
}

bool SetCommMask(const PortHandle& port, uint32_t mask) {
    return port && port->setCommMask(mask);
}

bool WaitCommEvent(const PortHandle& port, CommEvent& event) {
    return port && port->waitCommEvent(event);
}

std::size_t QueuedCommEvents(const PortHandle& port) {
    return port ? port->queuedEvents() : 0;
}

bool GetCommModemStatus(const PortHandle& port, uint32_t& status) {
    return port && port->getCommModemStatus(status);
}

bool EscapeCommFunction(const PortHandle& port, LineCommand command) {
    return port && port->escapeCommFunction(command);
}

bool SetCommBreak(const PortHandle& port) {
    return port && port->setCommBreak();
}

bool ClearCommBreak(const PortHandle& port) {
    return port && port->clearCommBreak();
}

std::optional<CtsMethod> CtsMethodOf(const PortHandle& port) {
    if (!port) return std::nullopt;
    return port->ctsMethod();
}

}  // namespace vadrel::serial
