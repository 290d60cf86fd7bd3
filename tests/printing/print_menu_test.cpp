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
    void useDialogs(const QString& file, bool accept = true) {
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
            });
    }

    QTemporaryDir dir;
    RecordingMessages boxes;
    int printDialogs = 0, setupDialogs = 0;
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
    EXPECT_GT(redPixels(pdf.render(1)), 100);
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
