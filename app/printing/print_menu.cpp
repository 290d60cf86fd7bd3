#include "app/printing/print_menu.h"

#include <QPageSetupDialog>
#include <QPrintDialog>

#include "platform/errors.h"

namespace vadrel::printing {

PrintMenu::PrintMenu(PrintMenuControls controls) : c_(std::move(controls)) {
    printer_.setDocName(QStringLiteral("Vadrel Terminal"));
}

void PrintMenu::print() {
    if (!c_.printDialog(printer_)) return;
    if (printDocument(printer_, c_.content()) == 0)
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
    QPageSetupDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Druckereinrichtung"));
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace vadrel::printing
