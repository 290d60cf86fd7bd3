#include "platform/errors.h"

#include <initializer_list>

namespace vadrel {

namespace {
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}
}  // namespace

ConvertError::ConvertError(std::string_view text)
    : PlatformError(concat({"'", text, "' is not a valid integer value"})) {}

FileOpenError::FileOpenError(std::string_view fileName, std::string_view reason)
    : PlatformError(concat({"Cannot open file \"", fileName, "\". ", reason})) {}

FileCreateError::FileCreateError(std::string_view fileName, std::string_view reason)
    : PlatformError(concat({"Cannot create file \"", fileName, "\". ", reason})) {}

ZeroDivideError::ZeroDivideError() : PlatformError("Floating point division by zero") {}

OverflowError::OverflowError() : PlatformError("Floating point overflow") {}

ListIndexError::ListIndexError(long long index)
    : PlatformError("List index out of bounds (" + std::to_string(index) + ")") {}

MemoCapacityError::MemoCapacityError() : PlatformError("Text exceeds memo capacity") {}

std::string withClosingPeriod(std::string_view text) {
    std::string result(text);
    if (!result.empty() && static_cast<unsigned char>(result.back()) > '.') result += '.';
    return result;
}

std::string applicationTitle(std::string_view programPath) {
    std::string_view name = programPath;
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    std::string title(name);
    for (size_t i = 1; i < title.size(); ++i)
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    return title;
}

}  // namespace vadrel
