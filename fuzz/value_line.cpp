// SPDX-License-Identifier: GPL-3.0-or-later
// A data-section line: the token rules and the value syntax together.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/data_file.h"
#include "platform/textconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    double value = 0;
    const auto result = vadrel::files::parseValueLine(line, value);
    if (result == vadrel::files::ValueResult::ok && !std::isfinite(value)) std::abort();

    // The same token cut out by other means.
    std::string s(vadrel::trimControl(line));
    std::string token(vadrel::trimControl(s.substr(0, s.find(' '))));
    if (const auto comma = token.find(','); comma != std::string::npos) token[comma] = '.';
    double expected = 0;
    const auto reference = vadrel::textToFloat(token, expected);
    if (static_cast<int>(reference) != static_cast<int>(result)) std::abort();
    if (result == vadrel::files::ValueResult::ok && value != expected) std::abort();
    return 0;
}
