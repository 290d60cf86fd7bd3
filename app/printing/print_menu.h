// SPDX-License-Identifier: GPL-3.0-or-later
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
    // A yes/no question before a long print; true: print. Empty: a modal question box.
    std::function<bool(const QString& question)> confirm;
};

// A print longer than this asks first (a month's log is about 19,000 pages).
inline constexpr int kPagesWithoutAsking = 200;

class PrintMenu {
  public:
    explicit PrintMenu(PrintMenuControls controls);

    void print();
    void setUpPage();

    QPrinter& printer() { return printer_; }
    // Tests stand in for the dialogs.
    void replaceDialogs(std::function<bool(QPrinter&)> print,
                        std::function<bool(QPrinter&)> pageSetup,
                        std::function<bool(const QString&)> confirm = {}) {
        c_.printDialog = std::move(print);
        c_.pageSetupDialog = std::move(pageSetup);
        if (confirm) c_.confirm = std::move(confirm);
    }

  private:
    PrintMenuControls c_;
    QPrinter printer_;
};

// The system's dialogs, in German like the rest of the window.
bool runPrintDialog(QWidget* parent, QPrinter& printer);
bool runPageSetupDialog(QWidget* parent, QPrinter& printer);

}  // namespace vadrel::printing
