// SPDX-License-Identifier: GPL-3.0-or-later
// textToFloat against strtod wherever both take the text, and floatToStr's text read back
// within its 15 digits.
#include <locale.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/textconv.h"

namespace {

locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
    return loc;
}

void checkParse(std::string_view text) {
    double value = 0;
    const vadrel::FloatParse result = vadrel::textToFloat(text, value);
    const std::string copy(text);
    if (copy.find('\0') != std::string::npos) {
        if (result != vadrel::FloatParse::invalid) std::abort();
        return;
    }
    char* end = nullptr;
    errno = 0;
    const double reference = strtod_l(copy.c_str(), &end, cLocale());
    const bool strtodTookAll = end == copy.c_str() + copy.size() && !copy.empty();
    const bool referenceOverflow = errno == ERANGE && std::isinf(reference);
    const bool plainChars = copy.find_first_not_of("0123456789.eE+-") == std::string::npos;

    // Whatever strtod reads whole from these characters is within the data syntax.
    if (plainChars && strtodTookAll && result == vadrel::FloatParse::invalid) std::abort();
    if (result == vadrel::FloatParse::invalid) return;
    if (!plainChars) std::abort();
    if (!strtodTookAll) {
        // Only the digit-less forms (".", "+", "E5", "-.e1") are beyond strtod; they read 0.
        if (result != vadrel::FloatParse::ok || value != 0) std::abort();
        return;
    }
    if ((result == vadrel::FloatParse::overflow) != referenceOverflow) std::abort();
    if (result == vadrel::FloatParse::ok && std::memcmp(&value, &reference, sizeof value) != 0 &&
        !(value == 0 && reference == 0))
        std::abort();
}

void checkFormat(long double value) {
    const std::string text = vadrel::floatToStr(value, '.');
    std::string comma = vadrel::floatToStr(value, ',');
    if (const auto at = comma.find(','); at != std::string::npos) comma[at] = '.';
    if (comma != text) std::abort();
    if (std::isnan(value)) {
        if (text != "NAN") std::abort();
        return;
    }
    if (std::isinf(value)) {
        if (text != (value < 0 ? "-INF" : "INF")) std::abort();
        return;
    }
    if (text.find('+') != std::string::npos || text.find("E0") != std::string::npos ||
        text.find("E-0") != std::string::npos)
        std::abort();
    if (value == 0) {
        if (text != "0") std::abort();
        return;
    }
    const std::string mantissa = text.substr(0, text.find('E'));
    std::size_t digits = 0;
    for (char c : mantissa.substr(mantissa.find_first_not_of("-0.")))
        if (c != '.') ++digits;
    if (digits > 15) std::abort();
    if (mantissa.find('.') != std::string::npos && mantissa.back() == '0') std::abort();

    char* end = nullptr;
    const long double back = strtold_l(text.c_str(), &end, cLocale());
    if (end != text.c_str() + text.size()) std::abort();
    const long double error = std::fabs(back - value);
    if (error > 5.0000001e-15L * std::fabs(value) + 2 * LDBL_TRUE_MIN) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    checkParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= 8) {
        double d;
        std::memcpy(&d, data, sizeof d);
        checkFormat(d);
    }
    if (size >= 10) {
        // Only canonical 80-bit encodings: the explicit integer bit set exactly when the
        // exponent is not zero. No arithmetic yields the others, and printf and the FPU read
        // pseudo-denormals differently.
        uint64_t significand;
        uint16_t exponentBits;
        std::memcpy(&significand, data, 8);
        std::memcpy(&exponentBits, data + 8, 2);
        const bool integerBit = significand >> 63;
        if (integerBit == ((exponentBits & 0x7FFF) != 0)) {
            long double ld = 0;
            std::memcpy(&ld, data, 10);
            checkFormat(ld);
        }
    }
    return 0;
}
