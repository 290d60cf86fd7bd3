// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one HTTP client of the publishing sinks: libcurl's easy interface, blocking, on the
// publisher's thread (no event loop needed, so the core stays Qt-free). One connection is kept
// alive between requests; HTTPS is verified against the system's CAs or a CA file of one's own.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vadrel::publishing {

struct HttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST
    std::string user;                  // basic authentication when not empty
    std::string password;
};

struct HttpResponse {
    long status = 0;  // 0 when no answer came (then `error` says why)
    std::string body;
    std::string error;           // the transport's failure, empty when an answer came
    long retryAfterSeconds = 0;  // the answer's Retry-After in seconds, 0 when none
};

struct HttpOptions {
    std::string caFile;  // empty: the system's CAs
    std::chrono::milliseconds timeout{15000};
    std::chrono::milliseconds connectTimeout{5000};
};

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);

  private:
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> handle_;
};

// "%xx" for every byte outside the unreserved characters, as a query value needs.
std::string urlEncode(const std::string& text);

// `text` with every secret (also in its URL-encoded form) replaced by "***": for problem texts
// and logs that might quote a URL or an answer.
std::string redact(std::string text, const std::vector<std::string>& secrets);

// scheme://host[:port]/path of a URL: where a request went, without its query (which may hold a
// key) and without user information.
std::string urlWithoutQuery(const std::string& url);

}  // namespace vadrel::publishing
