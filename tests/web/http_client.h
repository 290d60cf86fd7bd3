// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain HTTP client on a socket to 127.0.0.1, for the server's tests: raw bytes out, the
// whole answer back (read until the server closes), every wait bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vadrel::web::testing {

inline int connectLocal(uint16_t port, int timeoutSeconds = 10) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

inline void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the server may close early on a refused request
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Until the server closes or `limit` bytes have come; empty after a time-out.
inline std::string readAll(int fd, std::size_t limit = 64 << 20) {
    std::string text;
    char buffer[65536];
    while (text.size() < limit) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

struct Reply {
    int status = 0;  // 0: no answer
    std::string head;
    std::string body;
};

inline Reply parseReply(const std::string& text) {
    Reply reply;
    auto end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::stoi(text.substr(9, 3));
    reply.head = text.substr(0, end);
    reply.body = text.substr(end + 4);
    return reply;
}

// One request (its bytes as given) on a connection of its own.
inline Reply roundTrip(uint16_t port, std::string_view raw) {
    int fd = connectLocal(port);
    sendAll(fd, raw);
    std::string text = readAll(fd);
    ::close(fd);
    return parseReply(text);
}

inline Reply get(uint16_t port, const std::string& target, const std::string& headers = {}) {
    return roundTrip(port, "GET " + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                               "\r\n");
}

}  // namespace vadrel::web::testing
