// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The token that a server on an address other than the loopback requires: read from a file
// only its owner may read (the secrets file's rule), compared in constant time.
#include <string>
#include <string_view>

namespace vadrel::web {

// The key of the token in a secrets file ("http_token=..."); a file holding nothing but the
// token on its first line is taken as well. Empty text on success, else why not (German).
std::string loadAccessToken(const std::string& path, std::string& token);

// Takes as long for every `given` of the same length, wherever it differs from `expected`.
bool sameToken(std::string_view given, std::string_view expected);

}  // namespace vadrel::web
