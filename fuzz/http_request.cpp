// SPDX-License-Identifier: GPL-3.0-or-later
// The web server's request heads: whatever a client sends, the parser ends within its limits,
// and a head it takes holds nothing that could reach a header line or a file name unchecked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vadrel::web::RequestLimits limits{.maxHeadBytes = 512, .maxHeaders = 8};
    vadrel::web::HttpRequest request;
    std::size_t consumed = 0;
    const auto result = vadrel::web::parseRequestHead(bytes, limits, request, consumed);
    if (result != vadrel::web::ParseResult::complete) {
        // Anything not yet ended stays within the limit.
        if (result == vadrel::web::ParseResult::incomplete && size > limits.maxHeadBytes)
            std::abort();
        return 0;
    }
    if (consumed > size || consumed > limits.maxHeadBytes) std::abort();
    if (request.headers.size() > limits.maxHeaders) std::abort();
    if (request.path.empty() || request.path[0] != '/') std::abort();
    if (request.path.find('\0') != std::string::npos) std::abort();
    for (const auto& [name, value] : request.headers)
        if (value.find_first_of("\r\n") != std::string::npos || name.empty()) std::abort();
    // The same head followed by more bytes parses the same way (a pipelined request).
    std::string more(bytes.substr(0, consumed));
    more += "GET / HTTP/1.1\r\n";
    vadrel::web::HttpRequest again;
    std::size_t consumedAgain = 0;
    if (vadrel::web::parseRequestHead(more, limits, again, consumedAgain) !=
            vadrel::web::ParseResult::complete ||
        consumedAgain != consumed || again.path != request.path)
        std::abort();
    return 0;
}
