// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a printed PDF back with the poppler tools: its pages' text, size, pictures and images.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace vadrel::testing {

inline bool havePoppler() {
    for (const char* tool : {"pdftotext", "pdftoppm", "pdfinfo", "pdfimages"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    return true;
}

#define SKIP_WITHOUT_POPPLER()             \
    if (!::vadrel::testing::havePoppler()) \
    GTEST_SKIP() << "needs pdftotext, pdftoppm, pdfinfo and pdfimages (package poppler-utils)"

inline QString runTool(const QString& tool, const QStringList& args) {
    QProcess process;
    process.start(tool, args);
    EXPECT_TRUE(process.waitForFinished(60000)) << tool.toStdString() << " did not finish";
    EXPECT_EQ(process.exitCode(), 0)
        << tool.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct PdfPages {
    explicit PdfPages(QString file) : path(std::move(file)) {}
    QString path;

    int count() const {
        const QString info = runTool("pdfinfo", {path});
        const auto match = QRegularExpression(R"(Pages:\s+(\d+))").match(info);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // "595 x 842" for A4 portrait, in points.
    QString size() const {
        const QString info = runTool("pdfinfo", {path});
        const auto match = QRegularExpression(R"(Page size:\s+([\d.]+ x [\d.]+))").match(info);
        return match.hasMatch() ? match.captured(1) : QString();
    }
    QString text(int page) const {
        const QString n = QString::number(page);
        return runTool("pdftotext", {"-layout", "-f", n, "-l", n, path, "-"});
    }
    // Lines of a page's text, blanks at both ends removed, empty ones dropped.
    QStringList lines(int page) const {
        QStringList result;
        for (const QString& line : text(page).split('\n'))
            if (!line.trimmed().isEmpty()) result.append(line.trimmed());
        return result;
    }
    // Raster images embedded in the document (a screenshot of the chart would be one).
    int images() const {
        return static_cast<int>(runTool("pdfimages", {"-list", path}).split('\n').size()) - 3;
    }
    QImage render(int page, int dpi = 50) const {
        QTemporaryDir dir;
        const QString n = QString::number(page);
        runTool("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", n, "-l", n, "-singlefile",
                             path, dir.filePath("page")});
        return QImage(dir.filePath("page.png"));
    }
};

// Pixels that are clearly red, as the bars are drawn.
inline int redPixels(const QImage& image) {
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++red;
        }
    return red;
}

}  // namespace vadrel::testing
