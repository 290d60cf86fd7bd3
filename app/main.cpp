// SPDX-License-Identifier: GPL-3.0-or-later
// Vadrel Terminal: counts the pulses of a Geiger-Müller counter tube on a serial port's CTS line.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/display_check.h"
#include "app/headless_run.h"
#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/shutdown_signals.h"
#include "serial/port_list.h"

int main(int argc, char** argv) {
    std::vector<std::string> rawArguments(argv + 1, argv + argc);
    if (const std::string info = vadrel::app::informationRequest(rawArguments); !info.empty()) {
        std::fputs(info.c_str(), stdout);
        return 0;
    }
    // Before any display is needed: the list comes from sysfs alone.
    if (vadrel::app::portListRequested(rawArguments)) {
        std::fputs(vadrel::serial::portListText(vadrel::serial::listPorts()).c_str(), stdout);
        return 0;
    }
    if (vadrel::app::headlessRequested(rawArguments)) {
        // No window and no display: Qt Core's event loop only.
        int result = 0;
        {
            QCoreApplication application(argc, argv);
            result = vadrel::app::runHeadless(rawArguments);
        }
        return result;
    }
    if (const std::string missing =
            vadrel::app::missingDisplay(std::vector<std::string>(argv, argv + argc),
                                        [](const char* name) { return getenv(name); });
        !missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // Ties the window to its desktop entry (taskbars take its name and icon from there).
    QGuiApplication::setDesktopFileName("org.vadrel.Terminal");
    QApplication::setWindowIcon(vadrel::app::programIcon());
    const auto germanQt = vadrel::app::installGermanQtTranslations();
    // Qt has taken its own options out of argv.
    vadrel::app::StartOptions options;
    options.arguments.assign(argv + 1, argv + argc);
    options.programPath = argv[0];
    options.keepWindowState = true;
    int result = 0;
    {
        vadrel::app::TForm1 Form1(std::move(options));
        Form1.FormCreate();
        vadrel::app::ShutdownSignals shutdownSignals([&Form1] { Form1.close(); });
        Form1.show();
        // The port stays open for the window's whole life, which is the program's.
        result = QApplication::exec();
    }
    return result;
}
