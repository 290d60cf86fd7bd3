// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/line_store.h"

#include "platform/line_packing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vadrel {

void prefaultPages(void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    // Below a few pages the call would cost as much as the faults.
    constexpr std::size_t kMinBytes = std::size_t{1} << 20;
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (address + page - 1) & ~(page - 1);
    const uintptr_t last = (address + bytes) & ~(page - 1);
    if (last > first && last - first >= kMinBytes)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void LineStore::add(std::string_view line) {
    open_.append(line);
    openEnds_.push_back(open_.size());
    textBytes_ += line.size();
    if (openEnds_.size() == kBlockLines) sealOpenBlock();
}

void LineStore::sealOpenBlock() {
    packing_.clear();
    LinePackState state;
    uint64_t begin = 0;
    for (const uint64_t end : openEnds_) {
        packLine(std::string_view(open_).substr(begin, end - begin), state, packing_);
        begin = end;
    }
    // A block that does not fit the rest of the segment starts a new one, as large as it needs.
    if (segments_.empty() || segmentSize_ - segmentUsed_ < packing_.size()) {
        segmentSize_ = std::max(kSegmentBytes, packing_.size());
        segments_.push_back(std::make_unique_for_overwrite<char[]>(segmentSize_));
        segmentUsed_ = 0;
    }
    std::copy(packing_.begin(), packing_.end(), segments_.back().get() + segmentUsed_);
    blocks_.push_back(Block{openStart_, static_cast<uint32_t>(segments_.size() - 1),
                            static_cast<uint32_t>(segmentUsed_)});
    segmentUsed_ += packing_.size();
    packedBytes_ += packing_.size();
    openStart_ += open_.size();
    open_.clear();
    openEnds_.clear();
}

const LineStore::Unpacked& LineStore::unpacked(std::size_t block) const {
    Unpacked* oldest = &cache_[0];
    for (Unpacked& u : cache_) {
        if (u.block == block) {
            u.lastUse = ++cacheUses_;
            return u;
        }
        if (u.lastUse < oldest->lastUse) oldest = &u;
    }
    Unpacked& u = *oldest;
    u.lastUse = ++cacheUses_;
    u.block = block;
    u.text.clear();
    u.ends.clear();
    const Block& b = blocks_[block];
    const char* in = segments_[b.segment].get() + b.offset;
    LinePackState state;
    for (std::size_t i = 0; i < kBlockLines; ++i) {
        unpackLine(in, state, u.text);
        u.ends.push_back(u.text.size());
    }
    return u;
}

std::string_view LineStore::line(std::size_t index) const {
    if (index < ends_.size()) {
        const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_.data() + begin, ends_[index] - begin);
    }
    index -= ends_.size();
    const std::size_t block = index / kBlockLines;
    const std::size_t at = index % kBlockLines;
    const bool open = block == blocks_.size();
    const std::string& text = open ? open_ : unpacked(block).text;
    const std::vector<uint64_t>& ends = open ? openEnds_ : unpacked(block).ends;
    const uint64_t begin = at == 0 ? 0 : ends[at - 1];
    return std::string_view(text.data() + begin, ends[at] - begin);
}

std::size_t LineStore::lineEnd(std::size_t index) const {
    if (index < ends_.size()) return ends_[index];
    index -= ends_.size();
    const std::size_t block = index / kBlockLines;
    const std::size_t at = index % kBlockLines;
    if (block == blocks_.size()) return openStart_ + openEnds_[at];
    return blocks_[block].textStart + unpacked(block).ends[at];
}

void LineStore::clear() {
    text_.clear();
    text_.shrink_to_fit();
    ends_.clear();
    blocks_.clear();
    blocks_.shrink_to_fit();
    segments_.clear();
    segments_.shrink_to_fit();
    segmentUsed_ = segmentSize_ = 0;
    open_.clear();
    open_.shrink_to_fit();
    openEnds_.clear();
    openEnds_.shrink_to_fit();
    openStart_ = 0;
    textBytes_ = 0;
    packedBytes_ = 0;
    for (Unpacked& u : cache_) u = Unpacked{};
}

namespace {

// A text's line-break characters and the line breaks they make (CR LF is one).
struct BreakCount {
    std::size_t characters = 0;
    std::size_t breaks = 0;
};

BreakCount countBreaks(std::string_view text) {
    const char* in = text.data();
    const char* const end = in + text.size();
    std::size_t cr = 0, lf = 0, crlf = 0;
#if defined(__SSE2__)
    // Byte-wide tallies, summed before any of them can pass 255.
    const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    const auto total = [&](__m128i tally) {
        const __m128i sums = _mm_sad_epu8(tally, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    while (end - in >= 17) {
        __m128i crTally = zero, lfTally = zero, pairTally = zero;
        const std::ptrdiff_t blocks = std::min<std::ptrdiff_t>((end - in - 1) / 16, 255);
        for (std::ptrdiff_t b = 0; b < blocks; ++b, in += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
            const __m128i isCr = _mm_cmpeq_epi8(block, crs);
            crTally = _mm_sub_epi8(crTally, isCr);
            lfTally = _mm_sub_epi8(lfTally, _mm_cmpeq_epi8(block, lfs));
            pairTally = _mm_sub_epi8(pairTally, _mm_and_si128(isCr, _mm_cmpeq_epi8(next, lfs)));
        }
        cr += total(crTally);
        lf += total(lfTally);
        crlf += total(pairTally);
    }
#endif
    for (; in < end; ++in) {
        cr += *in == '\r';
        lf += *in == '\n';
        crlf += *in == '\r' && in + 1 < end && in[1] == '\n';
    }
    return {cr + lf, cr + lf - crlf};
}

#if defined(__SSE2__)
// Bit i set where byte i of the 64 at `in` is `c`.
uint64_t mask64(const char* in, __m128i c) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
        mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, c)))}
                << (16 * k);
    }
    return mask;
}

// Copies `length` bytes sixteen at a time: up to 15 bytes beyond both ends are read and written.
void copyRounded(char* out, const char* in, std::size_t length) {
    for (std::size_t k = 0; k < length; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
}
#endif

}  // namespace

void LineStore::setText(std::string_view text) {
    clear();
    // One pass to size the store exactly, one that copies the text without its line breaks and
    // notes where each line ends.
    const BreakCount count = countBreaks(text);
    const std::size_t size = text.size() - count.characters;
    ends_.reserve(count.breaks + 1);
    constexpr std::size_t kSlack = 16;  // for the rounded copies
    text_.reserve(size + kSlack);
    prefaultPages(text_.data(), text_.capacity());
    text_.resize(size + kSlack);
    char* const begin = text_.data();
    char* out = begin;
    const char* in = text.data();
    const char* const end = in + text.size();
    bool afterCr = false;  // the byte before `in` is a CR
#if defined(__SSE2__)
    // 64 bytes a step: the masks of their CRs and LFs give the pieces between breaks to copy and
    // the breaks that end a line (all but the LF of a CR LF). A step reads at most 16 bytes
    // beyond its 64 and writes at most 15 beyond the text so far, inside the slack.
    const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n');
    while (end - in >= 64 + 16) {
        const uint64_t cr = mask64(in, crs), lf = mask64(in, lfs);
        uint64_t breaks = cr | lf;
        const uint64_t lineEnds = breaks & ~(lf & ((cr << 1) | uint64_t{afterCr}));
        afterCr = (cr >> 63) != 0;
        std::size_t from = 0;
        while (breaks != 0) {
            const auto at = static_cast<std::size_t>(__builtin_ctzll(breaks));
            copyRounded(out, in + from, at - from);
            out += at - from;
            if ((lineEnds >> at) & 1) ends_.push_back(static_cast<uint64_t>(out - begin));
            from = at + 1;
            breaks &= breaks - 1;
        }
        copyRounded(out, in + from, 64 - from);
        out += 64 - from;
        in += 64;
    }
#endif
    if (afterCr && in < end && *in == '\n') ++in;
    while (in < end) {
        const char c = *in++;
        if (c != '\r' && c != '\n') {
            *out++ = c;
            continue;
        }
        ends_.push_back(static_cast<uint64_t>(out - begin));
        if (c == '\r' && in < end && *in == '\n') ++in;
    }
    // Text after the last break is a line of its own; a break at the very end adds none.
    if (!text.empty() && text.back() != '\r' && text.back() != '\n')
        ends_.push_back(static_cast<uint64_t>(out - begin));
    text_.resize(size);
    textBytes_ = size;
    openStart_ = size;
}

std::ptrdiff_t LineStore::overheadBytes() const {
    std::size_t cached = 0;
    for (const Unpacked& u : cache_) cached += u.text.capacity() + u.ends.capacity() * 8;
    const std::size_t held = sizeof(*this) + ends_.capacityBytes() + text_.capacity() +
                             blocks_.capacity() * sizeof(Block) + segments_.size() * segmentSize_ +
                             open_.capacity() + openEnds_.capacity() * 8 + packing_.capacity() +
                             cached;
    return static_cast<std::ptrdiff_t>(held) - static_cast<std::ptrdiff_t>(textBytes_);
}

}  // namespace vadrel
