// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/line_packing.h"

#include <charconv>
#include <limits>
#include <optional>

namespace vadrel {

namespace {

// The first varint of a packed line ends in two bits of its kind.
enum Kind : uint64_t {
    kPulseComma = 0,  // the next pulse number, seconds with "," (the rest: the nanoseconds)
    kPulsePoint = 1,  // the same with "."
    kTick = 2,        // the rest: flags; then the numbers that the flags do not give
    kOther = 3,       // the rest: a sub-kind below
};
enum Other : uint64_t { kRaw = 0, kPulse = 1 };
enum TickFlags : uint64_t { kNextTick = 1, kTotalIsPulse = 2 };

void putVarint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

uint64_t getVarint(const char*& in) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return value;
    }
}

uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
int64_t unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Differences of numbers that came from text: both fit in 19 digits, so wrapping is exact.
int64_t minus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t plus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

void putInt(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A decimal integer as its own text would write it (no "+", no leading zeros, no "-0").
std::optional<int64_t> parseInt(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    std::string shown;
    putInt(shown, value);
    if (shown != text) return std::nullopt;
    return value;
}

// A decimal number: digits × 10^exponent, the digits without trailing zeros (0 for zero).
struct Decimal {
    uint64_t digits = 0;
    int exponent = 0;
};

// The general floating-point form: fixed for magnitudes from 10^-4 to below 10^15, otherwise
// the first digit, the further digits after the separator, "E" and the exponent.
void putDecimal(std::string& out, Decimal d, char separator) {
    if (d.digits == 0) {
        out.push_back('0');
        return;
    }
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d.digits).ptr;
    const std::string_view s(buffer, static_cast<std::size_t>(end - buffer));
    const int n = static_cast<int>(s.size());
    const int magnitude = n - 1 + d.exponent;  // the first digit's power of ten
    if (magnitude >= -4 && magnitude <= 14) {
        if (d.exponent >= 0) {
            out.append(s);
            out.append(static_cast<std::size_t>(d.exponent), '0');
        } else if (magnitude >= 0) {
            out.append(s.substr(0, static_cast<std::size_t>(magnitude + 1)));
            out.push_back(separator);
            out.append(s.substr(static_cast<std::size_t>(magnitude + 1)));
        } else {
            out.push_back('0');
            out.push_back(separator);
            out.append(static_cast<std::size_t>(-magnitude - 1), '0');
            out.append(s);
        }
        return;
    }
    out.push_back(s[0]);
    if (n > 1) {
        out.push_back(separator);
        out.append(s.substr(1));
    }
    out.push_back('E');
    putInt(out, magnitude);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a number in the general form; `separator` gets the separator it uses (unchanged when
// it has none). Only what putDecimal writes back the same is taken.
std::optional<Decimal> parseDecimal(std::string_view text, char& separator) {
    const std::size_t e = text.find('E');
    const std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    if (e != std::string_view::npos) {
        const auto power = parseInt(text.substr(e + 1));
        if (!power || *power < -400 || *power > 400) return std::nullopt;
        exponent = static_cast<int>(*power);
    }
    Decimal d;
    int digitCount = 0;
    bool seenSeparator = false;
    for (const char c : mantissa) {
        if (isDigit(c)) {
            if (digitCount == 18) return std::nullopt;  // beyond what the digits hold
            if (d.digits != 0 || c != '0') ++digitCount;
            d.digits = d.digits * 10 + static_cast<uint64_t>(c - '0');
            if (seenSeparator) --exponent;
        } else if (!seenSeparator && c != '-' && c != '+' && c != ' ' && c != ':') {
            seenSeparator = true;
            separator = c;
        } else {
            return std::nullopt;
        }
    }
    if (d.digits == 0) {
        d.exponent = 0;
    } else {
        while (d.digits % 10 == 0) {
            d.digits /= 10;
            ++exponent;
        }
        d.exponent = exponent;
    }
    std::string shown;
    putDecimal(shown, d, separator);
    if (shown != text) return std::nullopt;
    return d;
}

// Seconds in nanoseconds: the digits at the exponent -9, where they fit.
constexpr int kNanoExponent = -9;
std::optional<uint64_t> asNanoseconds(Decimal d) {
    if (d.digits == 0) return 0;
    if (d.exponent < kNanoExponent) return std::nullopt;
    uint64_t value = d.digits;
    for (int i = kNanoExponent; i < d.exponent; ++i) {
        if (value > std::numeric_limits<uint64_t>::max() / 40) return std::nullopt;
        value *= 10;
    }
    return value;
}
Decimal fromNanoseconds(uint64_t ns) {
    Decimal d{ns, kNanoExponent};
    if (ns == 0) return {};
    while (d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    return d;
}

bool packPulse(std::string_view line, LinePackState& state, std::string& out) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const auto number = parseInt(line.substr(0, space));
    char separator = ',';
    if (!number) return false;
    const auto seconds = parseDecimal(line.substr(space + 1), separator);
    if (!seconds) return false;
    const auto ns = asNanoseconds(*seconds);
    if (ns && *number == plus(state.pulse, 1) && (separator == ',' || separator == '.') &&
        *ns < (uint64_t{1} << 61)) {
        putVarint(out, (*ns << 2) | (separator == ',' ? kPulseComma : kPulsePoint));
    } else {
        putVarint(out, (kPulse << 2) | kOther);
        putVarint(out, zigzag(minus(*number, state.pulse)));
        out.push_back(separator);
        putVarint(out, zigzag(seconds->exponent));
        putVarint(out, seconds->digits);
    }
    state.pulse = *number;
    return true;
}

bool packTick(std::string_view line, LinePackState& state, std::string& out) {
    const std::size_t colon = line.find(':');
    const std::size_t space = line.find(' ');
    if (colon == std::string_view::npos || space == std::string_view::npos || space < colon)
        return false;
    const auto tick = parseInt(line.substr(0, colon));
    const auto total = parseInt(line.substr(colon + 1, space - colon - 1));
    const auto pulses = parseInt(line.substr(space + 1));
    if (!tick || !total || !pulses) return false;
    uint64_t flags = 0;
    if (*tick == plus(state.tick, 1)) flags |= kNextTick;
    if (*total == state.pulse) flags |= kTotalIsPulse;
    putVarint(out, (flags << 2) | kTick);
    if (!(flags & kNextTick)) putVarint(out, zigzag(minus(*tick, state.tick)));
    if (!(flags & kTotalIsPulse)) putVarint(out, zigzag(minus(*total, state.pulse)));
    putVarint(out, zigzag(*pulses));
    state.tick = *tick;
    return true;
}

}  // namespace

void packLine(std::string_view line, LinePackState& state, std::string& out) {
    if (packPulse(line, state, out) || packTick(line, state, out)) return;
    putVarint(out, (kRaw << 2) | kOther);
    putVarint(out, line.size());
    out.append(line);
}

void unpackLine(const char*& in, LinePackState& state, std::string& out) {
    const uint64_t head = getVarint(in);
    switch (head & 3) {
        case kPulseComma:
        case kPulsePoint:
            state.pulse = plus(state.pulse, 1);
            putInt(out, state.pulse);
            out.push_back(' ');
            putDecimal(out, fromNanoseconds(head >> 2), (head & 3) == kPulseComma ? ',' : '.');
            return;
        case kTick: {
            const uint64_t flags = head >> 2;
            state.tick = (flags & kNextTick) ? plus(state.tick, 1)
                                             : plus(state.tick, unzigzag(getVarint(in)));
            const int64_t total =
                (flags & kTotalIsPulse) ? state.pulse : plus(state.pulse, unzigzag(getVarint(in)));
            putInt(out, state.tick);
            out.push_back(':');
            putInt(out, total);
            out.push_back(' ');
            putInt(out, unzigzag(getVarint(in)));
            return;
        }
        default:
            break;
    }
    if ((head >> 2) == kPulse) {
        state.pulse = plus(state.pulse, unzigzag(getVarint(in)));
        const char separator = *in++;
        Decimal d;
        d.exponent = static_cast<int>(unzigzag(getVarint(in)));
        d.digits = getVarint(in);
        putInt(out, state.pulse);
        out.push_back(' ');
        putDecimal(out, d, separator);
        return;
    }
    const auto size = static_cast<std::size_t>(getVarint(in));
    out.append(in, size);
    in += size;
}

}  // namespace vadrel
