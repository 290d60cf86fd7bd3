// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The head of an HTTP/1.x request, parsed from the bytes a client has sent so far, within
// limits: a head that grows past them is refused before it is read to its end.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vadrel::web {

struct HttpRequest {
    std::string method;  // as sent: "GET", "HEAD", ...
    std::string path;    // percent-decoded, without the query
    std::string query;   // raw, after '?'
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

    // The first header of that (lower-case) name, or empty.
    std::string_view header(std::string_view name) const;
    // A query parameter's percent-decoded value; false when missing or badly encoded.
    bool queryValue(std::string_view name, std::string& value) const;
    bool keepAlive() const;
};

struct RequestLimits {
    std::size_t maxHeadBytes = 8192;
    std::size_t maxHeaders = 64;
};

enum class ParseResult {
    incomplete,  // the head has not ended yet
    complete,    // `consumed` bytes made the head
    bad,         // 400: not HTTP, a control byte, a bad escape
    tooLarge,    // 413: the head or a header count over the limits, or a request body
};

ParseResult parseRequestHead(std::string_view bytes, const RequestLimits& limits,
                             HttpRequest& request, std::size_t& consumed);

// %XX decoded; false for a bad escape or one that gives a NUL byte.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace vadrel::web
