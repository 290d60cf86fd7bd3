// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines of the log (Memo1), as the handlers see them.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vadrel {

class TextLines {
  public:
    virtual ~TextLines() = default;
    // Appends one line (the text must not contain line breaks).
    virtual void add(std::string_view line) = 0;
    virtual void clear() = 0;
    // Replaces all lines by `text`, split at every CR, LF or CR LF.
    virtual void setText(std::string_view text) = 0;
    virtual std::size_t count() const = 0;
    virtual std::string_view line(std::size_t index) const = 0;
    // Bytes of text held, line breaks not counted.
    virtual std::size_t textBytes() const = 0;
};

}  // namespace vadrel
