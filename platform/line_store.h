// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A compact store of text lines: all text in one buffer, one 4-byte offset per line.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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

// Lines set as a whole (a loaded file) are kept as they are; lines added one by one (a run's
// log, for weeks) are kept packed (line_packing.h) in blocks, except for the newest block. A
// line of a packed block is read by unpacking its block into one of a few cached blocks, so a
// view from line() stays valid until the store changes or three other blocks are read.
class LineStore : public TextLines {
  public:
    void add(std::string_view line) override;
    void clear() override;
    void setText(std::string_view text) override;
    std::size_t count() const override {
        return ends_.size() + blocks_.size() * kBlockLines + openEnds_.size();
    }
    std::string_view line(std::size_t index) const override;
    std::size_t textBytes() const override { return textBytes_; }
    // Where line `index` ends in the lines' text put end to end (line breaks not counted).
    std::size_t lineEnd(std::size_t index) const;

    // Bytes the store holds beyond the text itself, for measurements (negative where the
    // packing saves more than the store needs).
    std::ptrdiff_t overheadBytes() const;

  private:
    static constexpr std::size_t kBlockLines = 128;
    static constexpr std::size_t kSegmentBytes = std::size_t{1} << 22;
    static constexpr std::size_t kCachedBlocks = 4;

    struct Block {
        uint64_t textStart;  // lineEnd of the line before the block
        uint32_t segment;
        uint32_t offset;
    };
    struct Unpacked {
        std::size_t block = SIZE_MAX;
        uint64_t lastUse = 0;
        std::string text;
        std::vector<uint64_t> ends;
    };
    void sealOpenBlock();
    const Unpacked& unpacked(std::size_t block) const;
    uint64_t rawEnd() const { return ends_.size() == 0 ? 0 : ends_[ends_.size() - 1]; }

    // The lines of setText.
    std::string text_;
    SplitOffsets<uint32_t> ends_;  // end offset of each line in text_
    // The lines added since: packed blocks in segments of their own (no block spans two), so
    // growing never copies what is there, and the newest lines as text.
    std::vector<Block> blocks_;
    std::vector<std::unique_ptr<char[]>> segments_;
    std::size_t segmentUsed_ = 0;
    std::size_t segmentSize_ = 0;
    std::string open_;
    std::vector<uint64_t> openEnds_;  // end offset of each line in open_
    uint64_t openStart_ = 0;          // lineEnd of the line before the open block
    std::size_t textBytes_ = 0;
    std::size_t packedBytes_ = 0;
    std::string packing_;  // reused for each block as it is packed
    mutable std::array<Unpacked, kCachedBlocks> cache_;
    mutable uint64_t cacheUses_ = 0;  // the least recently used block makes room
};

}  // namespace vadrel
