// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "support/fake_series.h"
#include "platform/messages.h"

namespace {

class SilentMessages final : public vadrel::Messages {
  public:
    void showMessage(const std::string&) override {}
    void showError(const std::string&) override {}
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
    vadrel::testing::FakeSeries series;
    try {
        vadrel::files::scanAndChartData(memo, series);
    } catch (const vadrel::OverflowError&) {
    }
    if (series.count() > memo.count()) std::abort();
    for (std::size_t i = 0; i < series.count(); ++i)
        if (series.xs[i] != static_cast<double>(i)) std::abort();
    return 0;
}
