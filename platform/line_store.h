#pragma once
// A compact store of text lines: all text in one buffer, one 8-byte offset per line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_lines.h"

namespace vadrel {

class LineStore : public TextLines {
  public:
    void add(std::string_view line) override;
    void clear() override;
    void setText(std::string_view text) override;
    std::size_t count() const override { return ends_.size(); }
    std::string_view line(std::size_t index) const override {
        const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_.data() + begin, ends_[index] - begin);
    }
    std::size_t textBytes() const override { return text_.size(); }
    // Where line `index` ends in the lines' text put end to end (line breaks not counted).
    std::size_t lineEnd(std::size_t index) const { return ends_[index]; }

    // Bytes the store holds beyond the text itself, for measurements.
    std::size_t overheadBytes() const;

  private:
    std::string text_;
    std::vector<uint64_t> ends_;  // end offset of each line in text_
};

}  // namespace vadrel
