// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTP/1.1 server on one thread of its own (POSIX sockets and poll): it answers GET and
// HEAD through a handler, streams files, and keeps Server-Sent-Event clients. Everything a
// client can make it hold is bounded: connections, the request head, the time to send it, the
// answer waiting to be read, the event clients. A full server lets the connection that has
// waited longest for its request make room, so idle connections cannot lock others out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/http_request.h"

namespace vadrel::web {

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A file to send after the body: an open descriptor (the response owns it) and how many
    // bytes of it; -1 for none.
    int fileFd = -1;
    uint64_t fileSize = 0;
    // The connection stays open as an event stream; `body` is its first text.
    bool eventStream = false;

    HttpResponse() = default;
    HttpResponse(HttpResponse&& other) noexcept;
    HttpResponse& operator=(HttpResponse&& other) noexcept;
    ~HttpResponse();
};

// A plain answer: the status, its reason as the body.
HttpResponse plainResponse(int status, std::string text = {});
const char* reasonPhrase(int status);

struct ServerLimits {
    std::size_t maxConnections = 512;
    std::size_t maxEventClients = 32;
    RequestLimits request;
    // From the connection (or the end of the previous answer) to the request's end.
    std::chrono::milliseconds requestTimeout{10000};
    // An answer nobody reads: the connection is dropped after this long without progress.
    std::chrono::milliseconds sendTimeout{30000};
    // Text queued for one event client beyond this: it is too slow and is dropped.
    std::size_t maxEventBacklogBytes = 1 << 20;
    std::chrono::milliseconds eventKeepAlive{15000};
};

struct ServerAddress {
    std::string host = "127.0.0.1";  // an IPv4 or IPv6 address, no names
    uint16_t port = 0;               // 0: any free port
};

// "127.0.0.1:8090", "0.0.0.0:80", "[::1]:8090" (port 0: any free one); false with the reason in
// `problem`.
bool parseServerAddress(const std::string& text, ServerAddress& address, std::string& problem);
// 127.0.0.0/8 and ::1.
bool isLoopback(const std::string& host);

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Listens and starts its thread; on failure running() is false and problem() says why.
    HttpServer(ServerAddress address, Handler handler, ServerLimits limits = {});
    // Closes every connection and joins the thread.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool running() const;
    const std::string& problem() const;
    uint16_t port() const;  // the port bound to

    // Sends `text` to every event client; from any thread, returns at once.
    void broadcast(std::string text);

    struct Counters {
        uint64_t accepted = 0;
        uint64_t answered = 0;
        uint64_t evicted = 0;   // idle connections that made room
        uint64_t refused = 0;   // 503: full of busy connections
        uint64_t timedOut = 0;  // slow requests and unread answers
        std::size_t open = 0;
        std::size_t eventClients = 0;
    };
    Counters counters() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vadrel::web
