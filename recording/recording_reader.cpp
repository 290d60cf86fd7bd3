// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recording_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/data_file.h"

namespace vadrel::recording {
namespace {

constexpr double kMsPerDay = 86'400'000.0;
constexpr double kShortLabelsFromMs = 500000;

template <typename Int>
bool parseInt(std::string_view text, Int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseRow(std::string_view line, Row& row) {
    std::string_view fields[6];
    for (int i = 0; i < 6; ++i) {
        const auto comma = line.find(',');
        if ((comma == std::string_view::npos) != (i == 5)) return false;
        fields[i] = line.substr(0, comma);
        line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    return parseIsoUtc(fields[0], row.startUnixMs) && parseIsoUtc(fields[1], row.endUnixMs) &&
           parseInt(fields[2], row.intervalMs) && parseInt(fields[3], row.pulses) &&
           parseInt(fields[4], row.total);
}

}  // namespace

NotARecordingError::NotARecordingError(const std::string& fileName)
    : PlatformError("\"" + fileName + "\" ist keine Aufzeichnung: die Zeile \"" + kColumns +
                    "\" fehlt") {}

namespace {

// Takes a recording's bytes as they come, line by line.
class RecordingParser {
  public:
    RecordingParser(std::string fileName, std::size_t textLimit)
        : fileName_(std::move(fileName)), textLimit_(textLimit) {}

    void feed(std::string_view bytes) {
        keepText(bytes);
        while (!bytes.empty()) {
            const std::size_t end = bytes.find_first_of(std::string_view("\n\0", 2));
            if (end == std::string_view::npos) {
                partial_.append(bytes);
                return;
            }
            partial_.append(bytes.substr(0, end));
            const bool nul = bytes[end] == '\0';
            bytes.remove_prefix(end + 1);
            if (nul) {
                // The whole run of NULs, perhaps across pieces, is one bad line.
                if (!partial_.empty()) line(partial_, true);
                partial_.clear();
                if (!inNulRun_ && headerSeen_) ++recording_.badLines;
                inNulRun_ = true;
                continue;
            }
            inNulRun_ = false;
            line(partial_, true);
            partial_.clear();
        }
    }

    Recording finish() {
        if (!partial_.empty()) line(partial_, false);
        if (!headerSeen_) throw NotARecordingError(fileName_);
        return std::move(recording_);
    }

  private:
    void keepText(std::string_view bytes) {
        if (recording_.textCut) return;
        const std::size_t room = textLimit_ - recording_.text.size();
        if (bytes.size() > room) {
            // Cut after the last whole line that fits.
            const std::size_t lf = bytes.substr(0, room).find_last_of('\n');
            const std::size_t keep = lf == std::string_view::npos ? 0 : lf + 1;
            appendShown(bytes.substr(0, keep));
            recording_.textCut = true;
            return;
        }
        appendShown(bytes);
    }
    void appendShown(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\0') {
                if (!textInNulRun_) recording_.text += '\n';
                textInNulRun_ = true;
                continue;
            }
            textInNulRun_ = false;
            recording_.text += c;
        }
    }

    void line(std::string_view text, bool complete) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty() || stopped_) return;
        if (text.front() == '#') {
            if (text.starts_with("# ended")) recording_.ended = true;
            return;
        }
        if (!headerSeen_) {
            if (text != kColumns) {
                stopped_ = true;
                return;
            }
            headerSeen_ = true;
            return;
        }
        Row row;
        if (parseRow(text, row))
            recording_.rows.push_back(row);
        else if (complete)  // a last line cut off in the middle is what a crash leaves
            ++recording_.badLines;
    }

    std::string fileName_;
    std::size_t textLimit_;
    Recording recording_;
    std::string partial_;
    bool headerSeen_ = false;
    bool stopped_ = false;  // the first line was no header: not a recording
    bool inNulRun_ = false;
    bool textInNulRun_ = false;
};

struct OpenFile {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Recording readRecording(const std::string& path, std::size_t textLimit) {
    // O_NONBLOCK: the open of a FIFO without a writer does not wait (it is refused below).
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) throw FileOpenError(path, std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw FileOpenError(path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw FileOpenError(path, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw FileOpenError(path, "Not a regular file");
    RecordingParser parser(path, textLimit);
    std::string buffer(std::size_t{8} << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileOpenError(path, std::strerror(errno));
        }
        if (got == 0) break;
        parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return parser.finish();
}

Recording parseRecording(std::string_view text, const std::string& fileName,
                         std::size_t textLimit) {
    RecordingParser parser(fileName, textLimit);
    parser.feed(text);
    return parser.finish();
}

std::string reopeningNotice(const Recording& recording) {
    std::string notice;
    if (recording.badLines == 1)
        notice = "1 Zeile der Aufzeichnung ist unlesbar und fehlt im Diagramm.";
    else if (recording.badLines > 1)
        notice = std::to_string(recording.badLines) +
                 " Zeilen der Aufzeichnung sind unlesbar und fehlen im Diagramm.";
    if (recording.textCut) {
        if (!notice.empty()) notice += "\n";
        notice += "Die Aufzeichnung ist größer, als das Protokoll fasst: es zeigt ihre ersten " +
                  std::to_string(recording.text.size() >> 20) + " MB, das Diagramm alle Zeilen.";
    }
    return notice;
}

void chartRecording(const Recording& recording, BarSeries& series) {
    series.clear();
    series.setDateTimeX(true);
    struct Bar {
        double x, y, width;
    };
    std::vector<Bar> bars;
    bars.reserve(recording.rows.size());
    double elapsedMs = 0;
    for (const Row& row : recording.rows) {
        const int64_t length = std::max<int64_t>(0, row.endUnixMs - row.startUnixMs);
        const int64_t middle = row.startUnixMs + length / 2;
        bars.push_back(
            {localDays(middle), 0.01 * row.pulses, static_cast<double>(length) / kMsPerDay});
        elapsedMs += row.intervalMs;
    }
    // In the series' order, so that each width stays with its bar.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const Bar& a, const Bar& b) { return a.x < b.x; });
    std::vector<double> widths;
    widths.reserve(bars.size());
    for (const Bar& bar : bars) {
        series.add(bar.x, bar.y);
        widths.push_back(bar.width);
    }
    if (!widths.empty()) {
        // The view is laid out by the typical interval; each bar is drawn as wide as its own.
        std::vector<double> sorted = widths;
        auto median = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), median, sorted.end());
        series.setBarWidth(*median);
        series.setBarWidths(widths);
    }
    series.setDateTimeFormat(elapsedMs >= kShortLabelsFromMs ? "hh:mm" : "hh:mm:ss");
}

std::string exportBars(const BarSeries& series) {
    std::string text = "x,y\n";
    const bool dateTime = series.dateTimeX();
    char number[32];
    // to_chars: a "." whatever the locale says.
    for (std::size_t i = 0; i < series.count(); ++i) {
        if (dateTime)
            text += isoLocal(unixMsOfLocalDays(series.x(i)));
        else
            text += std::to_string(i);
        const auto end = std::to_chars(number, number + sizeof number, series.y(i),
                                       std::chars_format::general, 15)
                             .ptr;
        text += ',';
        text.append(number, end);
        text += '\n';
    }
    return text;
}

}  // namespace vadrel::recording
