// SPDX-License-Identifier: GPL-3.0-or-later
// The printed document, printed to PDF without dialogs and read back with the poppler tools.
#include "app/printing/print_document.h"

#include <QPrinter>

#include "app/widgets/bar_chart.h"
#include "pdf_pages.h"
#include "platform/line_store.h"

namespace vadrel::testing {
namespace {

using widgets::BarChart;

class PrintDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf.path);
        printer.setPageSize(QPageSize(QPageSize::A4));
        chart.resize(1118, 499);
        for (double y : {0.12, 0.30, 0.21, 0.45, 0.18}) chart.addY(y);
    }

    printing::PrintContent content(bool withChart = true) {
        return {.title = "Vadrel Terminal 1.0",
                .settingsLines = {"COM1:", "9600 Baud, 8N1", "Intervall[ms]: 21500"},
                .chart = withChart ? &chart : nullptr,
                .log = &log,
                .printedAt = QDateTime(QDate(2026, 12, 23), QTime(14, 5))};
    }

    // The log lines of every page in order: the lines that start with `prefix`.
    QStringList printedLogLines(int pages, const QString& prefix) {
        QStringList lines;
        for (int page = 1; page <= pages; ++page)
            for (const QString& line : pdf.lines(page))
                if (line.startsWith(prefix)) lines.append(line);
        return lines;
    }

    QTemporaryDir dir;
    PdfPages pdf{dir.filePath("print.pdf")};
    QPrinter printer;
    BarChart chart;
    LineStore log;
};

TEST_F(PrintDocumentTest, FirstPageHasSettingsAndChartThenEveryLogLineOnceOnNumberedPages) {
    SKIP_WITHOUT_POPPLER();
    QStringList expected;
    for (int i = 1; i <= 250; ++i) {
        expected.append(QString("%1: %2 12").arg(i, 4, 10, QChar('0')).arg(i * 7));
        log.add(expected.back().toStdString());
    }
    const int pages = printing::printDocument(printer, content());
    ASSERT_GE(pages, 3);
    ASSERT_EQ(pdf.count(), pages);

    const QString first = pdf.text(1);
    for (const char* line : {"COM1:", "9600 Baud, 8N1", "Intervall[ms]: 21500"})
        EXPECT_TRUE(first.contains(line)) << line;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdf.text(page);
        EXPECT_TRUE(text.contains("Vadrel Terminal 1.0")) << "page " << page;
        EXPECT_TRUE(text.contains("23.12.2026 14:05")) << "page " << page;
        EXPECT_TRUE(text.contains(QString("Seite %1 von %2").arg(page).arg(pages)))
            << "page " << page;
    }
    // No line lost or doubled at a page break.
    QStringList printed;
    for (int page = 1; page <= pages; ++page)
        for (const QString& line : pdf.lines(page))
            if (QRegularExpression(R"(^\d{4}: \d+ 12$)").match(line).hasMatch())
                printed.append(line);
    EXPECT_EQ(printed, expected);

    // The chart's red bars are on the first page only, drawn as vectors, not as a picture.
    EXPECT_GT(redPixels(pdf.render(1)), 200);
    EXPECT_EQ(redPixels(pdf.render(2)), 0);
    EXPECT_EQ(pdf.images(), 0);
}

TEST_F(PrintDocumentTest, LongLineWrapsWithAllItsWordsInOrder) {
    SKIP_WITHOUT_POPPLER();
    QStringList words;
    for (int i = 1; i <= 120; ++i) words.append(QString("w%1").arg(i, 3, 10, QChar('0')));
    log.add("kurz");
    log.add(words.join(' ').toStdString());
    log.add(QString(300, 'x').toStdString());  // a word wider than the page
    printing::printDocument(printer, content(false));

    const QString text = pdf.text(1);
    QStringList printed;
    for (const auto& match : QRegularExpression(R"(\bw\d{3}\b)").globalMatch(text))
        printed.append(match.captured());
    EXPECT_EQ(printed, words);
    EXPECT_EQ(QString(text).remove(QRegularExpression("[^x]")).size(), 300);
}

TEST_F(PrintDocumentTest, EmptyLogAndHiddenChartGiveOnePageThatSaysSo) {
    SKIP_WITHOUT_POPPLER();
    EXPECT_EQ(printing::printDocument(printer, content(false)), 1);
    ASSERT_EQ(pdf.count(), 1);
    const QString text = pdf.text(1);
    EXPECT_TRUE(text.contains("COM1:"));
    EXPECT_TRUE(text.contains("Das Protokoll ist leer."));
    EXPECT_TRUE(text.contains("Seite 1 von 1"));
    EXPECT_EQ(redPixels(pdf.render(1)), 0);
}

TEST_F(PrintDocumentTest, PageRangePrintsOnlyThosePagesWithTheirNumbers) {
    SKIP_WITHOUT_POPPLER();
    for (int i = 1; i <= 250; ++i) log.add(QString("Zeile %1").arg(i).toStdString());
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 2);
    const int pages = printing::printDocument(printer, content());
    ASSERT_GE(pages, 3);
    ASSERT_EQ(pdf.count(), 1);
    EXPECT_TRUE(pdf.text(1).contains(QString("Seite 2 von %1").arg(pages)));
    EXPECT_FALSE(pdf.text(1).contains("COM1:"));
}

}  // namespace
}  // namespace vadrel::testing
