// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text conversions with the exact formats and error texts of the original platform.
#include <cstdint>
#include <string>
#include <string_view>

namespace vadrel {

// Decimal text of an integer.
std::string intToStr(long long value);

// Upper-case hexadecimal without leading zeros, padded with zeros to at least minDigits.
std::string intToHex(uint64_t value, int minDigits = 1);

// The platform's text-to-integer conversion: optional leading blanks, an optional sign, then
// decimal digits (a 32-bit signed value) or, after "$", "x", "X", "0x" or "0X", up to 8
// hexadecimal digits (taken as 32 bits); nothing may follow. Returns false on any other text.
bool tryStrToInt(std::string_view text, int32_t& value);
// Same, throwing ConvertError ("'%s' is not a valid integer value") on failure.
int32_t strToInt(std::string_view text);

// The general floating-point form with 15 significant digits: rounded half away from zero,
// trailing zeros dropped, fixed notation for magnitudes from 0.0001 up to below 10^15, otherwise
// "d.dddE[-]x"; `decimalSeparator` stands for the point.
std::string floatToStr(long double value, char decimalSeparator);

// The first character of the user's decimal separator (from LC_NUMERIC / LC_ALL / LANG);
// "." when none is set.
char systemDecimalSeparator();

// Removes every character with a code from 0 to 32 from both ends.
std::string_view trimControl(std::string_view text);

enum class FloatParse { ok, invalid, overflow };

// The value syntax of data files, with "." as the point: an optional "+" or "-", optional
// digits, optionally "." with optional digits, optionally "E"/"e", an optional sign and at least
// one digit; nothing may follow (no blanks either). A lone "." reads 0, an empty text is invalid.
// The value is rounded to the nearest double; beyond the double range it is an overflow, a value
// below the smallest denormal reads as 0.
FloatParse textToFloat(std::string_view text, double& value);

}  // namespace vadrel
