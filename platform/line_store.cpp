#include "platform/line_store.h"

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
    text_.reserve(text.size());
    size_t start = 0;
    const size_t n = text.size();
    while (start < n) {
        size_t brk = text.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) brk = n;
        add(text.substr(start, brk - start));
        if (brk == n) return;
        start = brk + ((text[brk] == '\r' && brk + 1 < n && text[brk + 1] == '\n') ? 2 : 1);
    }
}

std::string_view LineStore::line(std::size_t index) const {
    const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::size_t LineStore::overheadBytes() const {
    return sizeof(*this) + ends_.capacity() * sizeof(uint64_t) + (text_.capacity() - text_.size());
}

}  // namespace vadrel
