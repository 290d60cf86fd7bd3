// SPDX-License-Identifier: GPL-3.0-or-later
// "Drucken..." and "Druckereinrichtung..." in the window, with stand-ins for the dialogs.
#include <QPrinter>

#include "pdf_pages.h"
#include "support/window_fixture.h"

namespace vadrel::testing {
namespace {

class PrintMenuTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        addPort("COM1:");
        ASSERT_TRUE(dir.isValid());
    }
    // The print dialog stand-in chooses the PDF printer and `file`; counts its calls.
    void useDialogs(const QString& file, bool accept = true, bool answer = true) {
        form->printMenu().replaceDialogs(
            [this, file, accept](QPrinter& printer) {
                ++printDialogs;
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(file);
                return accept;
            },
            [this](QPrinter& printer) {
                ++setupDialogs;
                printer.setPageOrientation(QPageLayout::Landscape);
                return true;
            },
            [this, answer](const QString& question) {
                questions << question;
                return answer;
            });
    }

    QTemporaryDir dir;
    RecordingMessages boxes;
    int printDialogs = 0, setupDialogs = 0;
    QStringList questions;
};

TEST_F(PrintMenuTest, PageSetupChoiceIsUsedByTheNextPrint) {
    SKIP_WITHOUT_POPPLER();
    start();
    const QString file = dir.filePath("window.pdf");
    useDialogs(file);
    form->Memo1->add("1:3 3");
    form->pageSetupAction->trigger();
    form->printAction->trigger();
    EXPECT_EQ(setupDialogs, 1);
    EXPECT_EQ(printDialogs, 1);
    EXPECT_TRUE(boxes.errors.empty());
    const PdfPages pdf(file);
    ASSERT_EQ(pdf.count(), 1);
    const QStringList size = pdf.size().split(" x ");
    ASSERT_EQ(size.size(), 2);
    EXPECT_GT(size[0].toDouble(), size[1].toDouble())
        << "not landscape: " << pdf.size().toStdString();
    const QString text = pdf.text(1);
    EXPECT_TRUE(text.contains("1:3 3"));
    EXPECT_TRUE(text.contains(form->lCommstr0->text())) << "the port line is missing";
    EXPECT_TRUE(text.contains("Intervall[ms]: 21500"));
    // The chart is hidden at start: nothing red on the page.
    EXPECT_EQ(redPixels(pdf.render(1)), 0);
}

TEST_F(PrintMenuTest, LoadedDataIsChartedOnThePrint) {
    SKIP_WITHOUT_POPPLER();
    const QString data = dir.filePath("data.txt");
    QFile out(data);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("Messung\r\n[DATA]\r\n0,12\r\n0,30\r\n0,21\r\n");
    out.close();
    start({"/DATA=" + data.toStdString()});
    const QString file = dir.filePath("chart.pdf");
    useDialogs(file);
    form->printAction->trigger();
    const PdfPages pdf(file);
    ASSERT_EQ(pdf.count(), 1);
    EXPECT_TRUE(pdf.text(1).contains("Das Protokoll ist leer."));
    const QImage page = pdf.render(1);
    EXPECT_GT(redPixels(page), 100);
    // The chart stands on the paper's white, not in the window's grey box.
    const QColor grey = form->Chart1->palette().window().color();
    int greyPixels = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            greyPixels += page.pixelColor(x, y) == grey;
    EXPECT_LT(greyPixels, 50) << "a " << grey.name().toStdString() << " box around the chart";
    EXPECT_TRUE(questions.isEmpty()) << "a one-page print asks nothing";
}

TEST_F(PrintMenuTest, AVeryLongPrintAsksFirstAndNoPrintsNothing) {
    start();
    for (int i = 1; i <= 20000; ++i) form->Memo1->add(std::to_string(i) + "  0,0123");
    const QString file = dir.filePath("long.pdf");
    useDialogs(file, true, false);
    form->printAction->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(" Seiten")) << questions[0].toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(PrintMenuTest, TheDefaultMarginsAreAtLeastTenMillimetres) {
    start();
    const QMarginsF margins = form->printMenu().printer().pageLayout().margins(QPageLayout::Millimeter);
    for (qreal side : {margins.left(), margins.top(), margins.right(), margins.bottom()})
        EXPECT_GE(side, 10.0);
}

TEST_F(PrintMenuTest, CancelPrintsNothingAndAFailedPrinterIsReported) {
    start();
    const QString file = dir.filePath("cancelled.pdf");
    useDialogs(file, false);
    form->printAction->trigger();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(boxes.errors.empty());

    useDialogs(dir.filePath("no/such/folder/print.pdf"));
    form->printAction->trigger();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors[0].find("Drucken nicht möglich"), std::string::npos) << boxes.errors[0];
}

}  // namespace
}  // namespace vadrel::testing
