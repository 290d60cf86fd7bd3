// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turning the bytes of a data file into the UTF-8 text that the log holds.
#include <string>
#include <string_view>

namespace vadrel::files {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The text of a data file. After a UTF-16 byte-order mark (little or big endian) the text is
// UTF-16 up to its first U+0000. Otherwise it is the bytes up to the first NUL; kept as they are when they are valid
// UTF-8 (a leading byte-order mark dropped), otherwise read as Windows-1252, the code page such
// files were written in, and converted to UTF-8. Its five unassigned bytes stand for the C1
// control characters of the same codes.
std::string decodeText(std::string_view bytes);
// Same, taking over the bytes: valid UTF-8, the usual case, is returned without a copy.
std::string decodeText(std::string&& bytes);
inline std::string decodeText(const char* bytes) {
    return decodeText(std::string_view(bytes));
}

}  // namespace vadrel::files
