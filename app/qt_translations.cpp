// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstdio>

namespace vadrel::app {

std::unique_ptr<QTranslator> installGermanQtTranslations() {
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load("qtbase_de", folder)) {
        std::fprintf(stderr,
                     "qtbase_de.qm not found in %s: Qt's dialogs stay English (Debian package "
                     "qt6-translations-l10n)\n",
                     folder.toLocal8Bit().constData());
        return nullptr;
    }
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}  // namespace vadrel::app
