#include "files/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/text_decoding.h"
#include "platform/errors.h"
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

    // The text ends at the first NUL, so only that much has to fit; a file may also grow
    // while it is read, hence the limit on what is read rather than on its size.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) < capacity
                      ? static_cast<std::size_t>(st.st_size) + 1
                      : capacity + 1);
    std::array<char, 1 << 16> chunk;
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throwOpenError(path, errno);
        }
        if (got == 0) break;
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
        const auto nul = piece.find('\0');
        bytes.append(piece.substr(0, nul));
        if (bytes.size() > capacity) throw MemoCapacityError();
        if (nul != std::string_view::npos) break;
    }
    std::string text = decodeText(bytes);
    if (text.size() > capacity) throw MemoCapacityError();
    return text;
}

ValueResult parseValueLine(std::string_view line, double& value) {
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

std::size_t logindata(const TextLines& memo, BarSeries& series, std::size_t firstLine) {
    series.clear();
    const std::size_t count = memo.count();
    // Values go to the chart in batches; the effects are those of adding them one by one.
    constexpr std::size_t kBatch = 4096;
    std::vector<double> batch;
    batch.reserve(std::min(kBatch, count > firstLine ? count - firstLine : 0));
    for (std::size_t i = firstLine; i < count; ++i) {
        double value = 0;
        switch (parseValueLine(memo.line(i), value)) {
            case ValueResult::ok:
                batch.push_back(value);
                if (batch.size() == kBatch) {
                    series.appendY(batch);
                    batch.clear();
                }
                break;
            case ValueResult::invalid:
                series.appendY(batch);
                messages().showMessage("oops, wrong value in data");
                return count;
            case ValueResult::overflow:
                series.appendY(batch);
                throw OverflowError();
        }
    }
    series.appendY(batch);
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
