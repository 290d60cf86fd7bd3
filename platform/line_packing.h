// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A compact form for the log's lines. A run's log is mostly lines of two forms, a pulse's
// "<number> <seconds>" and a tick's "<tick>:<total> <pulses>", each a few numbers; kept as text
// they take four times the bytes of the numbers. packLine writes a line in a few bytes when it
// is one of these forms and unpackLine gives exactly the same text back (a line is packed only
// if its unpacked text is byte for byte the same); every other line is kept as it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace vadrel {

// What the lines before, in the same run of packed lines, leave for the next: numbers are kept
// as differences to them.
struct LinePackState {
    int64_t pulse = 0;  // the latest pulse line's number
    int64_t tick = 0;   // the latest tick line's number
};

// Appends the packed form of `line` to `out`.
void packLine(std::string_view line, LinePackState& state, std::string& out);
// Reads one packed line at `in` (which it advances) and appends its text to `out`.
void unpackLine(const char*& in, LinePackState& state, std::string& out);

}  // namespace vadrel
