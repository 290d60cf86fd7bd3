#pragma once
// "Drucken..." and "Druckereinrichtung...": one printer for the window's life, so the page set-up
// chosen once is what the next print uses.
#include <QPrinter>
#include <functional>

#include "app/printing/print_document.h"

class QWidget;

namespace vadrel::printing {

struct PrintMenuControls {
    QWidget* Form1;
    std::function<PrintContent()> content;  // what is on the window when the print starts
    // The dialogs; false when the user cancels.
    std::function<bool(QPrinter&)> printDialog;
    std::function<bool(QPrinter&)> pageSetupDialog;
};

class PrintMenu {
  public:
    explicit PrintMenu(PrintMenuControls controls);

    void print();
    void setUpPage();

    QPrinter& printer() { return printer_; }
    // Tests stand in for the dialogs.
    void replaceDialogs(std::function<bool(QPrinter&)> print,
                        std::function<bool(QPrinter&)> pageSetup) {
        c_.printDialog = std::move(print);
        c_.pageSetupDialog = std::move(pageSetup);
    }

  private:
    PrintMenuControls c_;
    QPrinter printer_;
};

// The system's dialogs, in German like the rest of the window.
bool runPrintDialog(QWidget* parent, QPrinter& printer);
bool runPageSetupDialog(QWidget* parent, QPrinter& printer);

}  // namespace vadrel::printing
