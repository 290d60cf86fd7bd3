// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/messages.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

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

// With a short interval and a port that stopped answering, the same box would open again
// within a millisecond of each dismissal and the user could never reach "stopp".
class NoStacking final : public Messages {
  public:
    void showMessage(const std::string& text) override {
        show(Kind::message, text, [&] { target().showMessage(text); });
    }
    // The same text with another reason is the same box: the key is the text alone.
    void showMessage(const std::string& text, const std::string& informative) override {
        show(Kind::message, text, [&] { target().showMessage(text, informative); });
    }
    void showError(const std::string& text) override {
        show(Kind::error, text, [&] { target().showError(text); });
    }
    void forget() {
        std::erase_if(boxes_, [](const auto& entry) { return entry.second.open == 0; });
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuietAfterDismissal = std::chrono::seconds(2);
    enum class Kind { message, error };
    struct Box {
        int open = 0;
        Clock::time_point dismissed;
    };

    static Messages& target() { return installed ? *installed : stderrMessages(); }

    template <typename Show>
    void show(Kind kind, const std::string& text, Show&& showBox) {
        Box& box = boxes_[{kind, text}];
        if (box.open > 0 || (box.dismissed != Clock::time_point{} &&
                             Clock::now() - box.dismissed < kQuietAfterDismissal)) {
            std::fprintf(stderr, "%s (repeated, no new box)\n", text.c_str());
            return;
        }
        ++box.open;
        struct Dismiss {
            Box& box;
            ~Dismiss() {
                --box.open;
                box.dismissed = Clock::now();
            }
        } dismiss{box};
        showBox();
    }

    // std::map keeps references to its elements valid while boxes nest.
    std::map<std::pair<Kind, std::string>, Box> boxes_;
};

NoStacking& noStacking() {
    static NoStacking guard;
    return guard;
}

}  // namespace

Messages& messages() {
    return noStacking();
}

void setMessages(Messages* sink) {
    installed = sink;
    noStacking().forget();
}

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        messages().showError(withClosingPeriod(e.what()));
    }
}

}  // namespace vadrel
