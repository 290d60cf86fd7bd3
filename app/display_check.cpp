// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/display_check.h"

namespace vadrel::app {
namespace {

bool isSet(const char* value) {
    return value && *value;
}

}  // namespace

std::string missingDisplay(const std::vector<std::string>& argv,
                           const std::function<const char*(const char*)>& env) {
    std::string platform;
    if (const char* chosen = env("QT_QPA_PLATFORM")) platform = chosen;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == "-platform" || argv[i] == "--platform") platform = argv[i + 1];
    platform = platform.substr(0, platform.find(':'));  // "offscreen:size=..." and the like

    const bool x = isSet(env("DISPLAY"));
    const bool wayland = isSet(env("WAYLAND_DISPLAY"));
    const bool missing = platform == "xcb" ? !x : platform.empty() && !x && !wayland;
    if (!missing) return {};
    return "vadrel-terminal: keine Anzeige gefunden (DISPLAY ist nicht gesetzt); in einer "
           "grafischen Sitzung starten, oder ohne Bildschirm mit QT_QPA_PLATFORM=offscreen\n";
}

}  // namespace vadrel::app
