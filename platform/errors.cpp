// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/errors.h"

#include <locale.h>
#include <wctype.h>

#include <initializer_list>

#include "platform/utf8.h"

namespace vadrel {

namespace {
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}
// The length of the UTF-8 sequence at `text[i]` and its code point; 0 when it is not one.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80                 ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    if (length == 0 || text.size() - i < length) return 0;
    cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return length;
}

// Lower case of any letter, whatever the process's locale.
char32_t toLower(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
}

}  // namespace

ConvertError::ConvertError(std::string_view text)
    : PlatformError(concat({"'", text, "' is not a valid integer value"})) {}

FileOpenError::FileOpenError(std::string_view fileName, std::string_view reason)
    : PlatformError(concat({"Cannot open file \"", fileName, "\". ", reason})) {}

FileCreateError::FileCreateError(std::string_view fileName, std::string_view reason)
    : PlatformError(concat({"Cannot create file \"", fileName, "\". ", reason})) {}

ZeroDivideError::ZeroDivideError() : PlatformError("Floating point division by zero") {}

OverflowError::OverflowError() : PlatformError("Floating point overflow") {}

ListIndexError::ListIndexError(long long index)
    : PlatformError("List index out of bounds (" + std::to_string(index) + ")") {}

MemoCapacityError::MemoCapacityError() : PlatformError("Text exceeds memo capacity") {}

std::string withClosingPeriod(std::string_view text) {
    std::string result(text);
    if (!result.empty() && static_cast<unsigned char>(result.back()) > '.') result += '.';
    return result;
}

std::string applicationTitle(std::string_view programPath) {
    std::string_view name = programPath;
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    // The first character as it is, every further letter in lower case; bytes that are no UTF-8
    // stay as they are.
    std::string title;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t length = decodeUtf8(name, i, cp);
        if (length == 0) {
            title += name[i++];
            continue;
        }
        if (i == 0)
            title.append(name.substr(0, length));
        else
            appendUtf8(title, toLower(cp));
        i += length;
    }
    return title;
}

}  // namespace vadrel
