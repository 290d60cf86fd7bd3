// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exceptions that stand for errors of the platform services. Each carries the platform's own text,
// which the application's error box shows.
#include <stdexcept>
#include <string>
#include <string_view>

namespace vadrel {

class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "'%s' is not a valid integer value"
class ConvertError : public PlatformError {
  public:
    explicit ConvertError(std::string_view text);
};

// "Cannot open file "%s". %s"
class FileOpenError : public PlatformError {
  public:
    FileOpenError(std::string_view fileName, std::string_view reason);
};

// "Cannot create file "%s". %s"
class FileCreateError : public PlatformError {
  public:
    FileCreateError(std::string_view fileName, std::string_view reason);
};

// "Floating point division by zero"
class ZeroDivideError : public PlatformError {
  public:
    ZeroDivideError();
};

// "Floating point overflow"
class OverflowError : public PlatformError {
  public:
    OverflowError();
};

// "List index out of bounds (%d)"
class ListIndexError : public PlatformError {
  public:
    explicit ListIndexError(long long index);
};

// "Text exceeds memo capacity"
class MemoCapacityError : public PlatformError {
  public:
    MemoCapacityError();
};

// The error box's "." rule: a "." is appended when the text's last character has a code above
// that of ".", so a sentence that ends in a letter, digit or ":" gets one, but not after ".",
// "!", ")", a quote or a blank.
std::string withClosingPeriod(std::string_view text);

// The caption of every message and error box: the program file's name without its folder, cut
// before its first ".", first character unchanged and the rest in lower case.
std::string applicationTitle(std::string_view programPath);

}  // namespace vadrel
