// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_decoding.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/utf8.h"

namespace vadrel::files {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Code points of the bytes 0x80 to 0x9F; the rest of Windows-1252 equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Data files are mostly ASCII: skip it 32, then eight bytes at a time.
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        while (i + 32 <= n) {
            uint64_t words[4];
            std::memcpy(words, p + i, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & kHigh) break;
            i += 32;
        }
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & kHigh) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char lowest = 0x80;
        unsigned char highest = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lowest = 0xA0;   // overlong
            if (c == 0xED) highest = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lowest = 0x90;   // overlong
            if (c == 0xF4) highest = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (p[i + 1] < lowest || p[i + 1] > highest) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(p[i + k])) return false;
        i += length;
    }
    return true;
}

namespace {

std::string fromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 after its byte-order mark, up to the first U+0000; an unpaired surrogate or a lone
// last byte becomes U+FFFD.
std::string fromUtf16(std::string_view bytes, bool bigEndian) {
    const auto unit = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u == 0) return out;
        if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= bytes.size()) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t(u));
    }
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

// A UTF-16 file's text, or nothing when `bytes` has no UTF-16 byte-order mark.
bool decodeUtf16(std::string_view bytes, std::string& text) {
    if (bytes.starts_with(kUtf16LeMark))
        text = fromUtf16(bytes.substr(2), false);
    else if (bytes.starts_with(kUtf16BeMark))
        text = fromUtf16(bytes.substr(2), true);
    else
        return false;
    return true;
}

}  // namespace

std::string decodeText(std::string_view bytes) {
    if (std::string text; decodeUtf16(bytes, text)) return text;
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    if (!isValidUtf8(bytes)) return fromWindows1252(bytes);
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    return std::string(bytes);
}

std::string decodeText(std::string&& bytes) {
    if (std::string text; decodeUtf16(bytes, text)) return text;
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    if (!isValidUtf8(bytes)) return fromWindows1252(bytes);
    if (std::string_view(bytes).starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
    return std::move(bytes);
}

}  // namespace vadrel::files
