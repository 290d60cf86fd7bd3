// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The printed document: a first page with the port and settings lines and the chart as shown,
// then the log's lines, wrapped to the page width and paginated. Every page carries the
// program's name, the date of printing and "Seite n von N".
#include <QDateTime>
#include <QStringList>

#include "platform/text_lines.h"

class QCustomPlot;
class QPrinter;

namespace vadrel::printing {

struct PrintContent {
    QString title;              // the heading of every page
    QStringList settingsLines;  // the port and settings lines, first page only
    const QCustomPlot* chart;   // nullptr: no chart
    const TextLines* log;       // the log's lines; nullptr or empty: the page says so
    QDateTime printedAt;
};

// Prints onto `printer` (its page layout and, when set, its page range); returns the number of
// pages of the whole document, or 0 when the printer could not be started.
int printDocument(QPrinter& printer, const PrintContent& content);
// How many pages printDocument would print with the printer's layout and range.
int pagesToPrint(QPrinter& printer, const PrintContent& content);

}  // namespace vadrel::printing
