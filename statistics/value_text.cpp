// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace vadrel::statistics {

std::string formatValue(double value, int significant, char separator) {
    if (!std::isfinite(value)) return "–";
    int decimals = significant - 1;
    if (value != 0) decimals -= static_cast<int>(std::floor(std::log10(std::fabs(value))));
    decimals = std::clamp(decimals, 0, 6);
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;  // no "-0"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

std::string formatTrimmed(double value, int maxDecimals, char separator) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(maxDecimals, 0, 9), value);
    // Trimmed as a view of the buffer, then copied once.
    std::string_view shown = buffer;
    if (shown.find('.') != std::string_view::npos) {
        shown = shown.substr(0, shown.find_last_not_of('0') + 1);
        if (shown.back() == '.') shown.remove_suffix(1);
    }
    if (shown == "-0") shown = "0";
    std::string text(shown);
    std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

std::string formatDuration(int64_t ns) {
    const int64_t seconds = std::max<int64_t>(ns, 0) / 1'000'000'000;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return buffer;
}

}  // namespace vadrel::statistics
