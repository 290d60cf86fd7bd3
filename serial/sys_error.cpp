#include "serial/sys_error.h"

#include <cstdio>
#include <cstring>

namespace vadrel::serial {

std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

void sayFailure(const char* call, const std::string& path, int error) {
    std::fprintf(stderr, "%s failed on %s: %s\n", call, path.c_str(), errorText(error).c_str());
}

}  // namespace vadrel::serial
