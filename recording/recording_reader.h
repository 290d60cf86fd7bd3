// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reopening a recording, and the chart's bars as CSV for spreadsheets.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/data_file.h"
#include "platform/bar_series.h"
#include "platform/errors.h"
#include "recording/recording_format.h"

namespace vadrel::recording {

// A file that has no recording's column header.
class NotARecordingError : public PlatformError {
  public:
    explicit NotARecordingError(const std::string& fileName);
};

struct Recording {
    // The file's text for the log, up to textLimit bytes (cut at a line end); runs of NUL
    // bytes are shown as line breaks.
    std::string text;
    bool textCut = false;   // the file is longer than the text
    std::vector<Row> rows;  // in file order, all of them whatever the text's limit
    bool ended = false;     // false: the run was cut short (a crash, a power cut)
    // Lines after the header that are not rows; a cut-short last line is not counted. A run of
    // NUL bytes (what a crash may leave where the file had grown) is one bad line and ends the
    // line before it.
    std::size_t badLines = 0;
};

// The text kept for the log: as much as the log holds.
inline constexpr std::size_t kRecordingTextLimit = files::kMemoCapacity;

// FileOpenError when the file cannot be read, NotARecordingError without the column header.
// The file is read piece by piece, so its size is limited by the rows' memory only.
Recording readRecording(const std::string& path, std::size_t textLimit = kRecordingTextLimit);
Recording parseRecording(std::string_view text, const std::string& fileName,
                         std::size_t textLimit = kRecordingTextLimit);

// What the user is told after reopening, or empty: lines that could not be read ("1 Zeile ...
// ist unlesbar"), and a text longer than the log holds.
std::string reopeningNotice(const Recording& recording);

// The rows as bars at their real times: X the middle of the interval in local wall-clock days,
// Y pulses x 0.01, each bar as wide as its own interval. The series is emptied first.
void chartRecording(const Recording& recording, BarSeries& series);

// The bars as "x,y" lines after a header line "x,y": x the local time with its offset when the
// X values are date-time values, else the bar's index; y with "." and up to 15 digits.
std::string exportBars(const BarSeries& series);

}  // namespace vadrel::recording
