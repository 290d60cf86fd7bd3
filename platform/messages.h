// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one seam for message and error boxes. The window installs modal Qt boxes; tests install a
// recorder. Until something is installed, texts go to standard error.
#include <functional>
#include <string>

namespace vadrel {

class Messages {
  public:
    virtual ~Messages() = default;
    // A modal box with one OK button and the application title as caption.
    virtual void showMessage(const std::string& text) = 0;
    // The same box with a second, informative text under the first (such as the system's
    // reason); an empty one shows the plain box.
    virtual void showMessage(const std::string& text, const std::string& informative) {
        if (informative.empty())
            showMessage(text);
        else
            showMessage(text + "\n" + informative);
    }
    // The application's error box: the text (already with the "." rule), a stop icon, OK.
    virtual void showError(const std::string& text) = 0;
};

// The installed sink behind a guard against stacking: a text whose box is still open, or was
// dismissed less than two seconds ago, does not open another box; it goes to standard error.
Messages& messages();
// Installs `sink` (not owned); nullptr goes back to standard error. Forgets what was shown.
void setMessages(Messages* sink);

// Runs a handler; an exception that escapes it is shown in the error box and the program goes on.
void guarded(const std::function<void()>& handler);

}  // namespace vadrel
