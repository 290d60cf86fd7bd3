// SPDX-License-Identifier: GPL-3.0-or-later
// The integer conversion against a plain reference parser, and the round trip of every
// 32-bit value through its decimal and hexadecimal text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/textconv.h"

namespace {

std::optional<int32_t> reference(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view rest = text.substr(i);
    int base = 10;
    if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
        rest.remove_prefix(1);
        base = 16;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        rest.remove_prefix(2);
        base = 16;
    }
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        const bool digit = c >= '0' && c <= '9';
        const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hexLetter)) return std::nullopt;
    }
    if (base == 16) {
        if (rest.size() > 8) return std::nullopt;
        const auto pattern =
            static_cast<uint32_t>(std::strtoul(std::string(rest).c_str(), nullptr, 16));
        return static_cast<int32_t>(negative ? 0u - pattern : pattern);
    }
    const auto first = rest.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    rest.remove_prefix(first);
    if (rest.size() > 10) return std::nullopt;
    const long long magnitude = std::strtoll(std::string(rest).c_str(), nullptr, 10);
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t value = 0;
    const bool ok = vadrel::tryStrToInt(text, value);
    const auto expected = reference(text);
    if (ok != expected.has_value() || (ok && value != *expected)) std::abort();
    try {
        if (vadrel::strToInt(text) != value || !ok) std::abort();
    } catch (const vadrel::ConvertError& e) {
        // what() ends at a NUL of the text, so compare as C strings.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        if (ok || std::strcmp(e.what(), message.c_str()) != 0) std::abort();
    }

    if (size >= 4) {
        int32_t n;
        std::memcpy(&n, data, 4);
        int32_t back = 0;
        if (!vadrel::tryStrToInt(vadrel::intToStr(n), back) || back != n) std::abort();
        const std::string hex = "$" + vadrel::intToHex(static_cast<uint32_t>(n));
        if (!vadrel::tryStrToInt(hex, back) || back != n) std::abort();
    }
    return 0;
}
