// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishing/service_answer.h"

namespace vadrel::publishing {

std::string serviceAnswer(const HttpResponse& response, const std::vector<std::string>& secrets) {
    std::string text;
    bool space = false;
    for (char c : redact(response.body, secrets)) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !text.empty();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) continue;
        // Cut at a character's first byte, never inside one.
        if (text.size() >= 300 && (static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            text += " …";
            break;
        }
        if (space) text += ' ';
        space = false;
        text += c;
    }
    return text.empty() ? "(keine Antwort)" : text;
}

}  // namespace vadrel::publishing
