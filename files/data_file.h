// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Data files: reading their text, the value-line syntax and charting a "[DATA]" section.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/bar_series.h"
#include "platform/text_lines.h"

namespace vadrel::files {

// The most text the log takes from one file (decoded, line breaks counted).
inline constexpr std::size_t kMemoCapacity = std::size_t{256} << 20;

// The decoded text of the file (see decodeText). FileOpenError when it cannot be opened or
// read, or is not a regular file (a folder, a FIFO, a device: none of them may block or
// stream forever); MemoCapacityError when its text exceeds `capacity` bytes.
std::string readDataFileText(const std::string& path, std::size_t capacity = kMemoCapacity);

enum class ValueResult { ok, invalid, overflow };

// One line of a data section: blanks and control characters at both ends are dropped, the
// first space ends the number, the first "," stands for the point; see textToFloat.
ValueResult parseValueLine(std::string_view line, double& value);

// Empties `series` and charts the values of the lines from `firstLine` on, X = 0, 1, 2, ...
// A bad line shows "oops, wrong value in data", keeps the values before it and returns
// memo.count(); a value beyond a double throws OverflowError, keeping the values before it.
// Otherwise returns the number of lines from firstLine to the end.
std::size_t logindata(const TextLines& memo, BarSeries& series, std::size_t firstLine);

// Scans the lines for one that is exactly "[DATA]" and charts the section behind it.
void scanAndChartData(const TextLines& memo, BarSeries& series);

}  // namespace vadrel::files
