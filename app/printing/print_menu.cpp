// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/printing/print_menu.h"

#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>

#include "platform/errors.h"

namespace vadrel::printing {

namespace {

bool askInABox(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, QStringLiteral("Drucken"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// Qt's page set-up dialog works on a PDF printer (all there is without CUPS printers) but says
// on standard error that it should not: that one line is left out while the dialog is built.
QtMessageHandler previousHandler = nullptr;
void withoutNonNativeWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("QPageSetupDialog: Cannot be used on non-native printers")))
        return;
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

PrintMenu::PrintMenu(PrintMenuControls controls) : c_(std::move(controls)) {
    printer_.setDocName(QStringLiteral("Vadrel Terminal"));
    printer_.setPageMargins(QMarginsF(15, 10, 10, 10), QPageLayout::Millimeter);
    if (!c_.confirm) {
        QWidget* parent = c_.Form1;
        c_.confirm = [parent](const QString& question) { return askInABox(parent, question); };
    }
}

void PrintMenu::print() {
    if (!c_.printDialog(printer_)) return;
    const PrintContent content = c_.content();
    const int pages = pagesToPrint(printer_, content);
    if (pages > kPagesWithoutAsking &&
        !c_.confirm(QStringLiteral("Der Ausdruck hat %1 Seiten. Wirklich drucken?").arg(pages)))
        return;
    if (printDocument(printer_, content) == 0)
        throw std::runtime_error("Drucken nicht möglich: der Drucker ließ sich nicht starten");
}

void PrintMenu::setUpPage() {
    c_.pageSetupDialog(printer_);
}

bool runPrintDialog(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Drucken"));
    return dialog.exec() == QDialog::Accepted;
}

bool runPageSetupDialog(QWidget* parent, QPrinter& printer) {
    previousHandler = qInstallMessageHandler(withoutNonNativeWarning);
    QPageSetupDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Druckereinrichtung"));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    qInstallMessageHandler(previousHandler);
    return accepted;
}

}  // namespace vadrel::printing
