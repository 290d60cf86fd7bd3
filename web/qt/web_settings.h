// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The web page's settings kept across starts: QSettings(kSettingsOwner, kSettingsOwner), group
// "Web". Off unless switched on; the token itself lives only in its file.
#include <string>

namespace vadrel::web {

struct WebSettings {
    bool enabled = false;
    std::string address = "127.0.0.1:8090";
    std::string tokenFile;  // needed on any address but the loopback
    bool operator==(const WebSettings&) const = default;
};

WebSettings loadWebSettings();
void saveWebSettings(const WebSettings& settings);

}  // namespace vadrel::web
