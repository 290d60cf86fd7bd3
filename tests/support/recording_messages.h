// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records message and error box texts instead of showing them; installed for its lifetime.
#include <string>
#include <vector>

#include "platform/messages.h"

namespace vadrel::testing {

class RecordingMessages : public Messages {
  public:
    RecordingMessages() { setMessages(this); }
    ~RecordingMessages() override { setMessages(nullptr); }
    void showMessage(const std::string& text) override { showMessage(text, {}); }
    void showMessage(const std::string& text, const std::string& informative) override {
        this->messages.push_back(text);
        informatives.push_back(informative);
    }
    void showError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> messages;
    std::vector<std::string> informatives;  // one per message, empty where there was none
    std::vector<std::string> errors;
};

}  // namespace vadrel::testing
