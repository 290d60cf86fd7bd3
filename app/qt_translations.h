// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own dialogs and buttons in German, like the rest of the window.
#include <QTranslator>
#include <memory>

namespace vadrel::app {

// Installs Qt's German translations (qtbase_de) whatever the user's locale; they stay while
// the returned translator lives. Says on standard error when they are not installed.
std::unique_ptr<QTranslator> installGermanQtTranslations();

}  // namespace vadrel::app
