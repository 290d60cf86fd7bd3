// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "files/text_decoding.h"
#include "platform/errors.h"
#include "platform/exact_decimal.h"
#include "platform/line_store.h"
#include "platform/messages.h"
#include "platform/textconv.h"

namespace vadrel::files {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void throwOpenError(const std::string& path, int error) {
    throw FileOpenError(path, std::strerror(error));
}

// The usual value line: blanks or control characters, an optional sign, digits with at most one
// "." or "," among them, up to 19 in all, then the end of the line or a space, with nothing but
// blanks and control characters before it. Its value, an integer of at most 2^53 over a power
// of ten up to 10^19, is one correctly rounded division: exactly what strtod gives. False for
// any other line, which the general path reads.
inline bool parseShortValue(std::string_view line, double& value) {
#if FLT_EVAL_METHOD == 0
    constexpr auto& kPowers = kExactPowersOfTen;
    constexpr std::ptrdiff_t kMaxDigits = 19;  // any 19 digits fit in 64 bits
    const auto digitAt = [](const char* at) {
        return static_cast<unsigned>(static_cast<unsigned char>(*at)) - unsigned{'0'};
    };
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const first = p;
    uint64_t mantissa = 0;
    for (; p < end && digitAt(p) < 10; ++p) mantissa = mantissa * 10 + digitAt(p);
    std::ptrdiff_t digits = p - first;
    std::ptrdiff_t fraction = 0;
    if (p < end && (*p == '.' || *p == ',')) {
        const char* const point = p++;
        for (; p < end && digitAt(p) < 10; ++p) mantissa = mantissa * 10 + digitAt(p);
        fraction = p - point - 1;
        digits += fraction;
    }
    if (digits == 0 || digits > kMaxDigits || mantissa > (uint64_t{1} << 53)) return false;
    for (; p < end && *p != ' '; ++p)
        if (static_cast<unsigned char>(*p) > 32) return false;
    const auto m = static_cast<double>(mantissa);
    const double magnitude = fraction > 0 ? m / kPowers[fraction] : m;
    value = negative ? -magnitude : magnitude;
    return true;
#else
    (void)line;
    (void)value;
    return false;
#endif
}

// Every other line, as the value syntax reads it.
ValueResult parseGeneralValue(std::string_view line, double& value) {
    const std::string_view s = trimControl(line);
    const std::string_view token = trimControl(s.substr(0, s.find(' ')));
    const auto comma = token.find(',');
    FloatParse result;
    if (comma == std::string_view::npos) {
        result = textToFloat(token, value);
    } else {
        std::array<char, 64> small;
        std::string big;
        char* buffer = small.data();
        if (token.size() > small.size()) {
            big.resize(token.size());
            buffer = big.data();
        }
        token.copy(buffer, token.size());
        buffer[comma] = '.';
        result = textToFloat(std::string_view(buffer, token.size()), value);
    }
    switch (result) {
        case FloatParse::ok:
            return ValueResult::ok;
        case FloatParse::overflow:
            return ValueResult::overflow;
        case FloatParse::invalid:
            break;
    }
    return ValueResult::invalid;
}

}  // namespace

std::string readDataFileText(const std::string& path, std::size_t capacity) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; such files are then
    // refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throwOpenError(path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwOpenError(path, errno);
    if (S_ISDIR(st.st_mode)) throwOpenError(path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileOpenError(path, "Not a regular file");

    // One read into a buffer of the file's size (plus one byte, to see the end without a second
    // buffer) usually takes the whole file, and the buffer becomes the text. The text ends at
    // the first NUL, so only that much has to fit; a file may also grow while it is read, or
    // report no size (/proc), hence the limit on what is read rather than on its size. The
    // first buffer is bounded so that a NUL early in a huge file costs no huge buffer.
    constexpr std::size_t kFirstBufferMax = std::size_t{64} << 20;
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    std::string bytes;
    bytes.reserve(std::min({size, capacity, kFirstBufferMax}) + 1);
    prefaultPages(bytes.data(), bytes.capacity());
    bytes.resize(std::min({size, capacity, kFirstBufferMax}) + 1);
    std::size_t used = 0;
    std::size_t searched = 0;  // bytes known to hold no NUL
    for (;;) {
        if (used == bytes.size()) {
            // A full buffer is looked through for the NUL only before it grows; decodeText cuts
            // the text at the NUL in what was read.
            if (std::memchr(bytes.data() + searched, '\0', used - searched)) break;
            searched = used;
            if (used > capacity) throw MemoCapacityError();
            bytes.resize(std::min(std::max(2 * used, std::size_t{1} << 16), capacity + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwOpenError(path, errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    std::string text = decodeText(std::move(bytes));
    if (text.size() > capacity) throw MemoCapacityError();
    return text;
}

ValueResult parseValueLine(std::string_view line, double& value) {
    if (parseShortValue(line, value)) return ValueResult::ok;
    return parseGeneralValue(line, value);
}

std::size_t logindata(const TextLines& memo, BarSeries& series, std::size_t firstLine) {
    series.clear();
    const std::size_t count = memo.count();
    // Values go to the chart in batches; the effects are those of adding them one by one.
    constexpr std::size_t kBatch = 4096;
    std::vector<double> batch(std::min(kBatch, count > firstLine ? count - firstLine : 0));
    std::size_t filled = 0;
    const auto flush = [&] {
        series.appendY(std::span<const double>(batch.data(), filled));
        filled = 0;
    };
    for (std::size_t i = firstLine; i < count; ++i) {
        const std::string_view line = memo.line(i);
        double value = 0;
        if (!parseShortValue(line, value)) {
            switch (parseGeneralValue(line, value)) {
                case ValueResult::ok:
                    break;
                case ValueResult::invalid:
                    flush();
                    messages().showMessage("oops, wrong value in data");
                    return count;
                case ValueResult::overflow:
                    flush();
                    throw OverflowError();
            }
        }
        batch[filled++] = value;
        if (filled == batch.size()) flush();
    }
    flush();
    return firstLine < count ? count - firstLine : 0;
}

void scanAndChartData(const TextLines& memo, BarSeries& series) {
    std::size_t i = 0;
    while (i < memo.count()) {
        if (memo.line(i) == "[DATA]")
            i += 1 + logindata(memo, series, i + 1);
        else
            ++i;
    }
}

}  // namespace vadrel::files
