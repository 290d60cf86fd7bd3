// Any bytes as a data file: decoded, split into lines and charted, with no crash and no
// result outside what the text holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/data_file.h"
#include "files/text_decoding.h"
#include "platform/bar_series.h"
#include "platform/errors.h"
#include "platform/line_store.h"
#include "platform/messages.h"

namespace {

class SilentMessages final : public vadrel::Messages {
  public:
    void showMessage(const std::string&) override {}
    void showError(const std::string&) override {}
};

class VectorSeries final : public vadrel::BarSeries {
  public:
    std::size_t add(double x, double y) override {
        xs.push_back(x);
        ys.push_back(y);
        return xs.size() - 1;
    }
    std::size_t addY(double y) override { return add(static_cast<double>(xs.size()), y); }
    std::size_t count() const override { return xs.size(); }
    double x(std::size_t i) const override { return xs.at(i); }
    double y(std::size_t i) const override { return ys.at(i); }
    void setY(std::size_t i, double y) override { ys.at(i) = y; }
    void clear() override {
        xs.clear();
        ys.clear();
    }
    uint64_t generation() const override { return 0; }
    void setDateTimeX(bool) override {}
    bool dateTimeX() const override { return false; }
    void setDateTimeFormat(std::string_view) override {}
    std::string_view dateTimeFormat() const override { return {}; }
    void setTitle(std::string_view) override {}
    std::string_view title() const override { return {}; }

    std::vector<double> xs, ys;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static SilentMessages silent;
    vadrel::setMessages(&silent);

    const std::string text =
        vadrel::files::decodeText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!vadrel::files::isValidUtf8(text) || text.find('\0') != std::string::npos) std::abort();
    if (!text.starts_with("\xEF\xBB\xBF") && vadrel::files::decodeText(text) != text) std::abort();

    vadrel::LineStore memo;
    memo.setText(text);
    VectorSeries series;
    try {
        vadrel::files::scanAndChartData(memo, series);
    } catch (const vadrel::OverflowError&) {
    }
    if (series.count() > memo.count()) std::abort();
    for (std::size_t i = 0; i < series.count(); ++i)
        if (series.xs[i] != static_cast<double>(i)) std::abort();
    return 0;
}
