#pragma once
// A compact store of text lines: all text in one buffer, one 4-byte offset per line.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_lines.h"

namespace vadrel {

// Asks the kernel to map the pages of a large buffer that is about to be written in one call,
// which costs less than a fault for each page. Advice only: where it is not known the pages
// come in by faults as usual.
void prefaultPages(void* data, std::size_t bytes);

// Ascending offsets in a Low each: its low bits per entry, and the entries at which an offset
// passes another multiple of 2^bits (a text below that size has none).
template <typename Low>
class SplitOffsets {
  public:
    void push_back(uint64_t offset) {
        const uint64_t high = offset >> kBits;
        while (wraps_.size() < high) wraps_.push_back(low_.size());
        low_.push_back(static_cast<Low>(offset));
    }
    uint64_t operator[](std::size_t index) const {
        uint64_t offset = low_[index];
        if (!wraps_.empty())
            offset += static_cast<uint64_t>(std::upper_bound(wraps_.begin(), wraps_.end(), index) -
                                            wraps_.begin())
                      << kBits;
        return offset;
    }
    std::size_t size() const { return low_.size(); }
    // Room for `count` offsets, its pages mapped at once.
    void reserve(std::size_t count) {
        low_.reserve(count);
        prefaultPages(low_.data(), low_.capacity() * sizeof(Low));
    }
    void clear() {
        low_.clear();
        wraps_.clear();
        low_.shrink_to_fit();
        wraps_.shrink_to_fit();
    }
    std::size_t capacityBytes() const {
        return low_.capacity() * sizeof(Low) + wraps_.capacity() * sizeof(std::size_t);
    }

  private:
    static constexpr int kBits = std::numeric_limits<Low>::digits;
    std::vector<Low> low_;
    std::vector<std::size_t> wraps_;
};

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
    SplitOffsets<uint32_t> ends_;  // end offset of each line in text_
};

}  // namespace vadrel
