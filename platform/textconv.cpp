// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/textconv.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"
#include "platform/exact_decimal.h"

namespace vadrel {
namespace {

constexpr int kGeneralDigits = 15;

bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "C" locale, created once: the number functions must not depend on whatever the
// process's global locale happens to be (Qt sets it from the environment).
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
    return loc;
}

// Decimal digits of a non-negative finite value, as printf's "%.*Le" gives them, and the
// decimal exponent of the first digit.
struct Digits {
    std::string digits;
    int exponent = 0;
};

// Reads printf's "%.*Le" output without relying on its radix character, which follows the
// global locale.
Digits parseExponentForm(const char* text) {
    Digits d;
    const char* p = text;
    while (*p && *p != 'e' && *p != 'E') {
        if (isDigit(*p)) d.digits += *p;
        ++p;
    }
    if (*p) d.exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
    return d;
}

Digits printDigits(long double magnitude, int precision) {
    std::array<char, 64> small{};
    const int n = std::snprintf(small.data(), small.size(), "%.*Le", precision, magnitude);
    if (n >= 0 && static_cast<std::size_t>(n) < small.size())
        return parseExponentForm(small.data());
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), "%.*Le", precision, magnitude);
    return parseExponentForm(big.data());
}

// Rounds a positive finite value to kGeneralDigits significant digits, halves away from zero.
// printf rounds to nearest-even and only at the precision it is given, so it is asked for
// more digits than kept; only when those extra digits read exactly "5000…" can the true tail
// lie on either side of the half, and then the exact expansion decides.
Digits roundToGeneral(long double magnitude) {
    constexpr int kExtra = 15;
    Digits d = printDigits(magnitude, kGeneralDigits - 1 + kExtra);
    std::string_view tail = std::string_view(d.digits).substr(kGeneralDigits);
    bool roundUp = tail[0] >= '5';
    if (tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string_view::npos) {
        // Every long double has a finite expansion of fewer than 16500 significant digits.
        const Digits exact = printDigits(magnitude, 16500);
        // A tail from exactly one half up rounds away from zero.
        roundUp = exact.digits[kGeneralDigits] >= '5';
    }
    d.digits.resize(kGeneralDigits);
    if (roundUp) {
        int i = kGeneralDigits - 1;
        while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            d.digits.pop_back();
            ++d.exponent;
        }
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

}  // namespace

std::string intToStr(long long value) {
    return std::to_string(value);
}

std::string intToHex(uint64_t value, int minDigits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kHex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < minDigits)
        out.insert(0, static_cast<std::size_t>(minDigits) - out.size(), '0');
    return out;
}

bool tryStrToInt(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isBlankOrControl(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n) return false;

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) return false;

    if (hex) {
        if (n - i > 8) return false;
        uint32_t pattern = 0;
        for (; i < n; ++i) {
            const int digit = hexValue(text[i]);
            if (digit < 0) return false;
            pattern = (pattern << 4) | static_cast<uint32_t>(digit);
        }
        // The 32-bit pattern is the value; a sign negates it in the same 32 bits.
        if (negative) pattern = 0u - pattern;
        value = static_cast<int32_t>(pattern);
        return true;
    }

    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!isDigit(text[i])) return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > limit) return false;
    }
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    return true;
}

int32_t strToInt(std::string_view text) {
    int32_t value = 0;
    if (!tryStrToInt(text, value)) throw ConvertError(text);
    return value;
}

std::string floatToStr(long double value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";

    const Digits d = roundToGeneral(std::fabs(value));
    std::string out;
    if (value < 0) out += '-';
    const int e = d.exponent;
    const std::string& digits = d.digits;
    const int count = static_cast<int>(digits.size());
    if (e >= -4 && e < kGeneralDigits) {
        if (e >= 0) {
            const int intDigits = e + 1;
            if (count <= intDigits) {
                out += digits;
                out.append(static_cast<std::size_t>(intDigits - count), '0');
            } else {
                out.append(digits, 0, static_cast<std::size_t>(intDigits));
                out += decimalSeparator;
                out.append(digits, static_cast<std::size_t>(intDigits), std::string::npos);
            }
        } else {
            out += '0';
            out += decimalSeparator;
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (count > 1) {
            out += decimalSeparator;
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(e);
    }
    return out;
}

char systemDecimalSeparator() {
    const locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t{});
    if (loc == locale_t{}) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    char separator = radix ? radix[0] : '\0';
    freelocale(loc);
    // A separator beyond ASCII would be the first byte of a multi-byte character: no text
    // could carry it alone.
    if (separator == '\0' || static_cast<unsigned char>(separator) >= 0x80) separator = '.';
    return separator;
}

std::string_view trimControl(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) ++begin;
    while (end > begin && isBlankOrControl(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

FloatParse textToFloat(std::string_view text, double& value) {
    if (text.empty()) return FloatParse::invalid;
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';

    // The significant digits as an integer while they fit, and the power of ten they need.
    uint64_t mantissa = 0;
    int significant = 0;
    long long scale = 0;
    bool mantissaDigits = false;
    const auto takeDigit = [&](char c, bool fraction) {
        mantissaDigits = true;
        if (significant == 0 && c == '0') {
            if (fraction) --scale;
            return;
        }
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            if (fraction) --scale;
        } else if (!fraction) {
            ++scale;
        }
        ++significant;
    };
    for (; i < n && isDigit(text[i]); ++i) takeDigit(text[i], false);
    if (i < n && text[i] == '.')
        for (++i; i < n && isDigit(text[i]); ++i) takeDigit(text[i], true);
    long long exponent = 0;
    bool exponentCut = false;  // too many exponent digits to hold; strtod takes those
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i >= n || !isDigit(text[i])) return FloatParse::invalid;
        for (; i < n && isDigit(text[i]); ++i) {
            if (exponent < 100'000'000)
                exponent = exponent * 10 + (text[i] - '0');
            else
                exponentCut = true;
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (i != n) return FloatParse::invalid;

    // Without a non-zero digit the value is zero whatever the exponent; strtod would not take
    // the forms without digits (".", "E5").
    if (!mantissaDigits || significant == 0) {
        value = negative ? -0.0 : 0.0;
        return FloatParse::ok;
    }

#if FLT_EVAL_METHOD == 0
    // Exact integer times or over an exact power of ten: one correctly rounded operation,
    // which is what almost every data value takes.
    constexpr auto& kPowers = kExactPowersOfTen;
    const long long power = scale + exponent;
    if (!exponentCut && significant <= 19 && mantissa <= (uint64_t{1} << 53) && power >= -22 &&
        power <= 22) {
        const auto m = static_cast<double>(mantissa);
        const double magnitude = power < 0 ? m / kPowers[-power] : m * kPowers[power];
        value = negative ? -magnitude : magnitude;
        return FloatParse::ok;
    }
#endif

    std::array<char, 64> small{};
    std::string big;
    const char* cText;
    if (n < small.size()) {
        text.copy(small.data(), n);
        small[n] = '\0';
        cText = small.data();
    } else {
        big.assign(text);
        cText = big.c_str();
    }
    errno = 0;
    const double result = strtod_l(cText, nullptr, cLocale());
    if (errno == ERANGE && std::isinf(result)) return FloatParse::overflow;
    value = result;
    return FloatParse::ok;
}

}  // namespace vadrel
