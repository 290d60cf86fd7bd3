// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace vadrel::web {

using Clock = std::chrono::steady_clock;

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : status(other.status),
      contentType(std::move(other.contentType)),
      headers(std::move(other.headers)),
      body(std::move(other.body)),
      fileFd(std::exchange(other.fileFd, -1)),
      fileSize(other.fileSize),
      eventStream(other.eventStream) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        if (fileFd >= 0) ::close(fileFd);
        status = other.status;
        contentType = std::move(other.contentType);
        headers = std::move(other.headers);
        body = std::move(other.body);
        fileFd = std::exchange(other.fileFd, -1);
        fileSize = other.fileSize;
        eventStream = other.eventStream;
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    if (fileFd >= 0) ::close(fileFd);
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

HttpResponse plainResponse(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.body = (text.empty() ? std::string(reasonPhrase(status)) : std::move(text)) + "\n";
    return response;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool parseServerAddress(const std::string& text, ServerAddress& address, std::string& problem) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string::npos) {
            problem = "\"" + text + "\": erwartet [IPv6-Adresse]:Port";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            problem = "\"" + text + "\": erwartet Adresse:Port, etwa 127.0.0.1:8090";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) != 1 &&
        ::inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        problem = "\"" + host + "\" ist keine IP-Adresse";
        return false;
    }
    unsigned long value = 0;
    bool digits = !port.empty() && port.size() <= 5 &&
                  port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) value = std::stoul(port);
    if (!digits || value > 65535) {
        problem = "\"" + port + "\" ist kein Port von 0 bis 65535";
        return false;
    }
    address.host = host;
    address.port = static_cast<uint16_t>(value);
    return true;
}

namespace {

struct Connection {
    enum class Phase { reading, writing, events } phase = Phase::reading;
    int fd = -1;
    std::string in;
    std::string out;
    std::size_t outOffset = 0;
    int fileFd = -1;
    uint64_t fileOffset = 0;
    uint64_t fileRemaining = 0;
    bool closeAfterWrite = false;
    bool answering = false;  // answerWaiting is on the stack: it takes the next request itself
    Clock::time_point waitingSince;  // for its request (reading) or for progress (writing)
    Clock::time_point lastWrite;

    ~Connection() {
        if (fileFd >= 0) ::close(fileFd);
        if (fd >= 0) ::close(fd);
    }
    bool pendingOutput() const { return outOffset < out.size() || fileRemaining > 0; }
};

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kFileChunk = 65536;

void sendBestEffort(int fd, std::string_view text) {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string plainAnswer(int status) {
    std::string body = std::string(reasonPhrase(status)) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

struct HttpServer::State {
    ServerLimits limits;
    Handler handler;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    uint16_t port = 0;
    std::string problem;
    std::atomic<bool> stopping{false};
    std::thread thread;

    std::mutex broadcastMutex;
    std::vector<std::string> broadcasts;

    std::atomic<uint64_t> accepted{0}, answered{0}, evicted{0}, refused{0}, timedOut{0};
    std::atomic<std::size_t> open{0}, eventClients{0};

    // Server thread only.
    std::vector<std::unique_ptr<Connection>> connections;
    Clock::time_point acceptPausedUntil{};

    bool listen(const ServerAddress& address);
    void run();
    void acceptAll(Clock::time_point now);
    bool makeRoom();
    void readFrom(Connection& c, Clock::time_point now);
    void answerWaiting(Connection& c, Clock::time_point now);
    void dispatch(Connection& c, const HttpRequest& request, Clock::time_point now);
    void queueAnswer(Connection& c, int status, Clock::time_point now);
    void writeTo(Connection& c, Clock::time_point now);
    void takeBroadcasts(Clock::time_point now);
    void checkTimes(Connection& c, Clock::time_point now);
    void closeConnection(Connection& c);
};

bool HttpServer::State::listen(const ServerAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (in_addr v4{}; ::inet_pton(AF_INET, address.host.c_str(), &v4) == 1) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(address.port);
        sa->sin_addr = v4;
        length = sizeof *sa;
    } else if (in6_addr v6{}; ::inet_pton(AF_INET6, address.host.c_str(), &v6) == 1) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(address.port);
        sa->sin6_addr = v6;
        length = sizeof *sa;
        family = AF_INET6;
    } else {
        problem = "\"" + address.host + "\" ist keine IP-Adresse";
        return false;
    }
    listenFd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        problem = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        problem =
            address.host + ":" + std::to_string(address.port) + ": bind: " + std::strerror(errno);
        return false;
    }
    if (::listen(listenFd, 256) != 0) {
        problem = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        problem = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    return true;
}

HttpServer::HttpServer(ServerAddress address, Handler handler, ServerLimits limits)
    : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->handler = std::move(handler);
    if (state_->listen(address)) state_->thread = std::thread([this] { state_->run(); });
}

HttpServer::~HttpServer() {
    state_->stopping = true;
    if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], "x", 1);
    if (state_->thread.joinable()) state_->thread.join();
    state_->connections.clear();
    for (int fd : {state_->listenFd, state_->wake[0], state_->wake[1]})
        if (fd >= 0) ::close(fd);
}

bool HttpServer::running() const {
    return state_->thread.joinable();
}
const std::string& HttpServer::problem() const {
    return state_->problem;
}
uint16_t HttpServer::port() const {
    return state_->port;
}

void HttpServer::broadcast(std::string text) {
    if (!running()) return;
    {
        std::lock_guard lock(state_->broadcastMutex);
        state_->broadcasts.push_back(std::move(text));
    }
    (void)!::write(state_->wake[1], "x", 1);  // a full pipe already wakes the thread
}

HttpServer::Counters HttpServer::counters() const {
    return {state_->accepted, state_->answered, state_->evicted,     state_->refused,
            state_->timedOut, state_->open,     state_->eventClients};
}

void HttpServer::State::run() {
    std::vector<pollfd> fds;
    while (!stopping) {
        auto now = Clock::now();
        fds.clear();
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listenFd, static_cast<short>(now >= acceptPausedUntil ? POLLIN : 0), 0});
        for (const auto& c : connections) {
            short events = POLLIN;
            if (c->phase == Connection::Phase::writing ||
                (c->phase == Connection::Phase::events && c->pendingOutput()))
                events = POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        const std::size_t polled = connections.size();
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char drain[256];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
            if (stopping) break;
            takeBroadcasts(now);
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections[i];
            short revents = fds[i + 2].revents;
            if (c.fd < 0) continue;
            if (revents & (POLLERR | POLLNVAL)) {
                closeConnection(c);
                continue;
            }
            if (c.phase == Connection::Phase::writing ||
                (c.phase == Connection::Phase::events && c.pendingOutput())) {
                if (revents & (POLLOUT | POLLHUP)) writeTo(c, now);
            } else if (revents & (POLLIN | POLLHUP)) {
                readFrom(c, now);
            }
        }
        for (auto& c : connections)
            if (c->fd >= 0) checkTimes(*c, now);
        std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
        // New connections after the sweep, so room made by closing is seen.
        if (fds[1].revents & POLLIN) acceptAll(now);
        open = connections.size();
    }
    connections.clear();
    open = 0;
    eventClients = 0;
}

bool HttpServer::State::makeRoom() {
    Connection* oldest = nullptr;
    for (auto& c : connections)
        if (c->fd >= 0 && c->phase == Connection::Phase::reading &&
            (!oldest || c->waitingSince < oldest->waitingSince))
            oldest = c.get();
    if (!oldest) return false;
    closeConnection(*oldest);
    ++evicted;
    std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
    return true;
}

void HttpServer::State::acceptAll(Clock::time_point now) {
    for (int round = 0; round < 256; ++round) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: make room, or wait a moment instead of spinning.
                if (!makeRoom()) acceptPausedUntil = now + std::chrono::milliseconds(100);
                continue;
            }
            return;  // EAGAIN, or a connection that went away before it was taken
        }
        ++accepted;
        if (connections.size() >= limits.maxConnections && !makeRoom()) {
            sendBestEffort(fd, plainAnswer(503));
            ::close(fd);
            ++refused;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->waitingSince = now;
        connections.push_back(std::move(c));
    }
}

void HttpServer::State::closeConnection(Connection& c) {
    if (c.fd < 0) return;
    if (c.phase == Connection::Phase::events) --eventClients;
    ::close(c.fd);
    c.fd = -1;
    if (c.fileFd >= 0) ::close(c.fileFd);
    c.fileFd = -1;
}

void HttpServer::State::readFrom(Connection& c, Clock::time_point now) {
    char buffer[kReadChunk];
    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        closeConnection(c);
        return;
    }
    if (c.phase == Connection::Phase::events) return;  // an event client has nothing to say
    // Keep no more than a head can be; the parser refuses what grows beyond it.
    if (c.in.size() <= limits.request.maxHeadBytes + kReadChunk)
        c.in.append(buffer, static_cast<std::size_t>(got));
    answerWaiting(c, now);
}

void HttpServer::State::answerWaiting(Connection& c, Clock::time_point now) {
    c.answering = true;
    struct Done {
        Connection& c;
        ~Done() { c.answering = false; }
    } done{c};
    while (c.fd >= 0 && c.phase == Connection::Phase::reading && !c.in.empty()) {
        HttpRequest request;
        std::size_t consumed = 0;
        switch (parseRequestHead(c.in, limits.request, request, consumed)) {
            case ParseResult::incomplete:
                return;
            case ParseResult::bad:
                queueAnswer(c, 400, now);
                return;
            case ParseResult::tooLarge:
                queueAnswer(c, 413, now);
                return;
            case ParseResult::complete:
                c.in.erase(0, consumed);
                dispatch(c, request, now);
                break;
        }
    }
}

void HttpServer::State::queueAnswer(Connection& c, int status, Clock::time_point now) {
    c.out = plainAnswer(status);
    c.outOffset = 0;
    c.in.clear();
    c.closeAfterWrite = true;
    c.phase = Connection::Phase::writing;
    c.waitingSince = now;
    writeTo(c, now);
}

void HttpServer::State::dispatch(Connection& c, const HttpRequest& request, Clock::time_point now) {
    const bool head = request.method == "HEAD";
    HttpResponse response;
    if (request.method != "GET" && !head) {
        response = plainResponse(405);
        response.headers.emplace_back("Allow", "GET, HEAD");
    } else {
        try {
            response = handler(request);
        } catch (...) {
            response = plainResponse(500);
        }
    }
    if (response.eventStream && eventClients >= limits.maxEventClients)
        response = plainResponse(429);
    ++answered;

    const bool keepAlive = request.keepAlive() && !response.eventStream;
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\n";
    if (!response.eventStream)
        text +=
            "Content-Length: " + std::to_string(response.body.size() + response.fileSize) + "\r\n";
    for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
    text += "X-Content-Type-Options: nosniff\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head || response.eventStream) text += response.body;
    c.out = std::move(text);
    c.outOffset = 0;
    if (!head && response.fileFd >= 0) {
        c.fileFd = std::exchange(response.fileFd, -1);
        c.fileOffset = 0;
        c.fileRemaining = response.fileSize;
    }
    c.closeAfterWrite = !keepAlive;
    c.waitingSince = now;
    c.lastWrite = now;
    if (response.eventStream && !head) {
        c.phase = Connection::Phase::events;
        c.in.clear();
        ++eventClients;
    } else {
        c.phase = Connection::Phase::writing;
    }
    writeTo(c, now);
}

void HttpServer::State::writeTo(Connection& c, Clock::time_point now) {
    while (c.fd >= 0) {
        if (c.outOffset == c.out.size()) {
            c.out.clear();
            c.outOffset = 0;
            if (c.fileRemaining == 0) break;
            std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>(kFileChunk, c.fileRemaining));
            c.out.resize(want);
            ssize_t got = ::pread(c.fileFd, c.out.data(), want, static_cast<off_t>(c.fileOffset));
            if (got <= 0) {  // the file shrank under us: the promised length cannot be kept
                closeConnection(c);
                return;
            }
            c.out.resize(static_cast<std::size_t>(got));
            c.fileOffset += static_cast<uint64_t>(got);
            c.fileRemaining -= static_cast<uint64_t>(got);
        }
        ssize_t sent = ::send(c.fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (sent <= 0) {
            closeConnection(c);
            return;
        }
        c.outOffset += static_cast<std::size_t>(sent);
        c.waitingSince = now;
        c.lastWrite = now;
    }
    if (c.fd < 0 || c.phase != Connection::Phase::writing) return;
    if (c.fileFd >= 0) {
        ::close(c.fileFd);
        c.fileFd = -1;
    }
    if (c.closeAfterWrite) {
        ::shutdown(c.fd, SHUT_WR);
        closeConnection(c);
        return;
    }
    c.phase = Connection::Phase::reading;
    c.waitingSince = now;
    // A pipelined request may be waiting already; taken here unless the loop that answered
    // this one is still running (no recursion through many requests).
    if (!c.answering) answerWaiting(c, now);
}

void HttpServer::State::takeBroadcasts(Clock::time_point now) {
    std::vector<std::string> texts;
    {
        std::lock_guard lock(broadcastMutex);
        texts.swap(broadcasts);
    }
    if (texts.empty()) return;
    for (auto& c : connections) {
        if (c->fd < 0 || c->phase != Connection::Phase::events) continue;
        if (!c->pendingOutput()) c->waitingSince = now;
        for (const auto& text : texts) c->out += text;
        if (c->out.size() - c->outOffset > limits.maxEventBacklogBytes) {
            closeConnection(*c);  // it does not keep up; it reconnects and catches up
            continue;
        }
        writeTo(*c, now);
    }
}

void HttpServer::State::checkTimes(Connection& c, Clock::time_point now) {
    switch (c.phase) {
        case Connection::Phase::reading:
            if (now - c.waitingSince > limits.requestTimeout) {
                ++timedOut;
                // Only a connection that began a request hears why it ends.
                if (!c.in.empty()) sendBestEffort(c.fd, plainAnswer(408));
                closeConnection(c);
            }
            break;
        case Connection::Phase::writing:
            if (now - c.waitingSince > limits.sendTimeout) {
                ++timedOut;
                closeConnection(c);
            }
            break;
        case Connection::Phase::events:
            if (c.pendingOutput() && now - c.waitingSince > limits.sendTimeout) {
                ++timedOut;
                closeConnection(c);
            } else if (!c.pendingOutput() && now - c.lastWrite > limits.eventKeepAlive) {
                c.out = ":\n\n";
                c.outOffset = 0;
                c.waitingSince = now;
                writeTo(c, now);
            }
            break;
    }
}

}  // namespace vadrel::web
