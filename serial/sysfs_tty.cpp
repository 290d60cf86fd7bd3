// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/sysfs_tty.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vadrel::serial {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

int integerIn(const fs::path& file, int otherwise) {
    const std::string text = firstLine(file);
    if (text.empty()) return otherwise;
    try {
        return std::stoi(text);
    } catch (...) {
        return otherwise;
    }
}

// The bus a driver link leads to: .../bus/<bus>/drivers/<driver>.
std::string busOfDriver(const fs::path& driver) {
    return driver.parent_path().parent_path().filename().string();
}

}  // namespace

TtyInfo readTtyInfo(const std::string& sysRoot, const std::string& ttyName) {
    TtyInfo info;
    info.name = ttyName;
    const fs::path tty = fs::path(sysRoot) / "class" / "tty" / ttyName;
    std::error_code error;
    info.uartType = integerIn(tty / "type", -1);
    const fs::path device = fs::canonical(tty / "device", error);
    if (error) return info;
    const fs::path devices = fs::canonical(fs::path(sysRoot) / "devices", error);

    // Up the device tree: the driver first, the USB device's product further up.
    fs::path at = device;
    for (int depth = 0; depth < 8 && !at.empty() && at != devices && at != at.root_path();
         ++depth, at = at.parent_path()) {
        if (info.driver.empty()) {
            const fs::path driver = fs::canonical(at / "driver", error);
            if (!error && busOfDriver(driver) != "serial-base")
                info.driver = driver.filename().string();
        }
        if (info.product.empty() && fs::exists(at / "product", error))
            info.product = firstLine(at / "product");
        if (!info.driver.empty() && !info.product.empty()) break;
    }
    info.latencyMs = integerIn(device / "latency_timer", 0);
    return info;
}

CtsMethod ctsMethodOf(const TtyInfo& info) {
    CtsMethod method = ctsMethodForDriver(info.driver);
    if (method.latencyMs > 0 && info.latencyMs > 0) method.latencyMs = info.latencyMs;
    return method;
}

}  // namespace vadrel::serial
