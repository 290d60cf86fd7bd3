// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shutdown_signals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace vadrel::app {

namespace {
int signalPipe[2] = {-1, -1};

constexpr int kShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Never blocks: with a byte already waiting, the loop will run the shut-down anyway, and a
// burst of signals that filled the socket would otherwise stop every thread inside this
// handler for good.
void onShutdownSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::send(signalPipe[1], &byte, 1, MSG_DONTWAIT);
    errno = savedErrno;
}
}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        std::fprintf(stderr, "socketpair failed: %s\n", std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [onSignal = std::move(onSignal)] {
        char bytes[256];
        bool any = false;
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) any = true;
        if (any) onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kShutdownSignals)
        if (::sigaction(signal, &action, nullptr) != 0)
            std::fprintf(stderr, "sigaction failed: %s\n", std::strerror(errno));
}

ShutdownSignals::~ShutdownSignals() {
    // The program is ending: a second signal during the rest of the shut-down (the run's end,
    // the recording's last rows) must not cut it short.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int signal : kShutdownSignals) ::sigaction(signal, &action, nullptr);
    for (int& fd : signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace vadrel::app
