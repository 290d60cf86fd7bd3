// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/access_token.h"

#include <fstream>

#include "publishing/secrets.h"

namespace vadrel::web {

inline constexpr const char* kTokenKey = "http_token";
// Shorter tokens are too easy to guess over the network.
inline constexpr std::size_t kMinimumTokenLength = 16;

std::string loadAccessToken(const std::string& path, std::string& token) {
    // The secrets file's rule decides whether the file may be used at all.
    publishing::Secrets secrets = publishing::Secrets::load(path);
    if (!secrets.problem().empty()) return secrets.problem();
    token.clear();
    if (auto value = secrets.value(kTokenKey)) {
        token = *value;
    } else {
        std::ifstream file(path);
        if (!file) return path + " gibt es nicht oder ist nicht lesbar.";
        std::getline(file, token);
        if (!token.empty() && token.back() == '\r') token.pop_back();
    }
    if (token.empty()) return path + " enthält kein Zugangs-Token (" + kTokenKey + "=...).";
    if (token.size() < kMinimumTokenLength) {
        token.clear();
        return "Das Zugangs-Token in " + path + " ist kürzer als " +
               std::to_string(kMinimumTokenLength) + " Zeichen.";
    }
    return {};
}

bool sameToken(std::string_view given, std::string_view expected) {
    // Every byte of `expected` is looked at whatever `given` holds, and the lengths are part of
    // the difference, so the time says nothing about where a guess went wrong.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0 && !expected.empty();
}

}  // namespace vadrel::web
