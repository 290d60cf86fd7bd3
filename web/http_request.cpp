// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/http_request.h"

#include <algorithm>

namespace vadrel::web {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool tokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Any byte below 0x20 other than a tab, and DEL, has no place in a head's line.
bool hasControl(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

}  // namespace

bool percentDecode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return false;
        out += c;
        i += 2;
    }
    return true;
}

std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

bool HttpRequest::queryValue(std::string_view name, std::string& value) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) != name) continue;
        return percentDecode(equals == std::string_view::npos ? "" : pair.substr(equals + 1),
                             value);
    }
    return false;
}

bool HttpRequest::keepAlive() const {
    std::string connection(header("connection"));
    std::transform(connection.begin(), connection.end(), connection.begin(), lower);
    if (connection.find("close") != std::string::npos) return false;
    if (minorVersion == 0) return connection.find("keep-alive") != std::string::npos;
    return true;
}

ParseResult parseRequestHead(std::string_view bytes, const RequestLimits& limits,
                             HttpRequest& request, std::size_t& consumed) {
    // Leading empty lines before a request are allowed (RFC 9112, 2.2).
    std::size_t start = 0;
    while (start + 1 < bytes.size() && bytes[start] == '\r' && bytes[start + 1] == '\n') start += 2;
    auto end = bytes.find("\r\n\r\n", start);
    if (end == std::string_view::npos) {
        if (bytes.size() > limits.maxHeadBytes) return ParseResult::tooLarge;
        // A NUL can be refused before the head ends.
        if (bytes.find('\0') != std::string_view::npos) return ParseResult::bad;
        return ParseResult::incomplete;
    }
    if (end + 4 > limits.maxHeadBytes) return ParseResult::tooLarge;
    consumed = end + 4;
    std::string_view head = bytes.substr(start, end - start);

    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::string_view fields =
        lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    if (hasControl(requestLine)) return ParseResult::bad;

    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return ParseResult::bad;
    std::string_view method = requestLine.substr(0, firstSpace);
    std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string_view version = requestLine.substr(lastSpace + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), tokenChar))
        return ParseResult::bad;
    if (version == "HTTP/1.1")
        request.minorVersion = 1;
    else if (version == "HTTP/1.0")
        request.minorVersion = 0;
    else
        return ParseResult::bad;
    if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos)
        return ParseResult::bad;

    auto question = target.find('?');
    request.method = std::string(method);
    request.query =
        question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    if (!percentDecode(target.substr(0, question), request.path)) return ParseResult::bad;

    request.headers.clear();
    while (!fields.empty()) {
        auto next = fields.find("\r\n");
        std::string_view line = fields.substr(0, next);
        fields = next == std::string_view::npos ? std::string_view{} : fields.substr(next + 2);
        if (hasControl(line)) return ParseResult::bad;
        auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return ParseResult::bad;
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), tokenChar)) return ParseResult::bad;
        if (request.headers.size() == limits.maxHeaders) return ParseResult::tooLarge;
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), lower);
        request.headers.emplace_back(std::move(key), std::string(trim(line.substr(colon + 1))));
    }
    // Nothing here takes a body: a request that brings one is refused rather than misread.
    std::string_view length = request.header("content-length");
    if (!request.header("transfer-encoding").empty() ||
        (!length.empty() && length.find_first_not_of('0') != std::string_view::npos))
        return ParseResult::tooLarge;
    return ParseResult::complete;
}

}  // namespace vadrel::web
