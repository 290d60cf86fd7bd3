#include "platform/messages.h"

#include <cstdio>
#include <exception>

#include "platform/errors.h"

namespace vadrel {
namespace {

class StderrMessages final : public Messages {
  public:
    void showMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void showError(const std::string& text) override {
        std::fprintf(stderr, "error: %s\n", text.c_str());
    }
};

StderrMessages& stderrMessages() {
    static StderrMessages sink;
    return sink;
}

Messages* installed = nullptr;

}  // namespace

Messages& messages() {
    return installed ? *installed : stderrMessages();
}

void setMessages(Messages* sink) {
    installed = sink;
}

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        messages().showError(withClosingPeriod(e.what()));
    }
}

}  // namespace vadrel
