// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers as the statistics show them: fixed notation with a chosen decimal separator.
#include <cstdint>
#include <string>

namespace vadrel::statistics {

// `significant` digits (at least the units, at most 6 decimals), no exponent.
std::string formatValue(double value, int significant, char separator);
// The shortest text of value with at most `maxDecimals` decimals ("4", "0,25").
std::string formatTrimmed(double value, int maxDecimals, char separator);
// h:mm:ss, the hours counting on past a day.
std::string formatDuration(int64_t ns);

}  // namespace vadrel::statistics
