#include "platform/line_store.h"

#include <algorithm>

namespace vadrel {

void LineStore::add(std::string_view line) {
    text_.append(line);
    ends_.push_back(text_.size());
}

void LineStore::clear() {
    text_.clear();
    ends_.clear();
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
}

void LineStore::setText(std::string_view text) {
    clear();
    // One pass that copies the text without its line breaks and notes where each line ends.
    ends_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    text_.resize(text.size());
    char* const begin = text_.data();
    char* out = begin;
    const char* in = text.data();
    const char* const end = in + text.size();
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
    text_.resize(static_cast<size_t>(out - begin));
}

std::string_view LineStore::line(std::size_t index) const {
    const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::size_t LineStore::overheadBytes() const {
    return sizeof(*this) + ends_.capacity() * sizeof(uint64_t) + (text_.capacity() - text_.size());
}

}  // namespace vadrel
