// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/printing/print_document.h"

#include <qcustomplot.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPicture>
#include <QPrinter>
#include <algorithm>
#include <vector>

namespace vadrel::printing {

namespace {

// Where the log continues on a page: a line and the first of its wrapped rows.
struct RowPosition {
    std::size_t line = 0;
    int row = 0;
};

QFont textFont(int points, bool bold = false) {
    QFont font(QStringLiteral("Sans Serif"), points);
    font.setBold(bold);
    return font;
}

QFont logFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    return font;
}

// A log line broken into rows that fit `width`; a row ends at the last blank that fits, or
// inside a word that is wider than the page.
QStringList wrapRows(const QString& text, const QFontMetricsF& metrics, qreal width) {
    if (metrics.horizontalAdvance(text) <= width) return {text};
    QStringList rows;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (metrics.horizontalAdvance(rest) <= width) {
            rows.append(rest);
            break;
        }
        int low = 1, high = static_cast<int>(rest.size());  // longest prefix that fits
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (metrics.horizontalAdvance(rest.left(mid)) <= width)
                low = mid;
            else
                high = mid - 1;
        }
        int cut = low;
        if (const qsizetype blank = rest.lastIndexOf(' ', low); blank > 0 && rest.at(low) != ' ')
            cut = static_cast<int>(blank) + 1;
        rows.append(rest.left(cut));
        rest = rest.mid(cut);
    }
    return rows;
}

int rowCount(const QString& text, const QFontMetricsF& metrics, qreal width) {
    return metrics.horizontalAdvance(text) <= width
               ? 1
               : static_cast<int>(wrapRows(text, metrics, width).size());
}

QString lineText(const TextLines& log, std::size_t index) {
    const std::string_view line = log.line(index);
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

// The chart recorded at its on-screen pixel scale, so its fonts and pens keep their proportions
// on a printer of any resolution; QPicture keeps it vector.
QPicture chartPicture(const QCustomPlot& chart, int width, int height) {
    QPicture picture;
    QCPPainter painter(&picture);
    painter.setMode(QCPPainter::pmVectorized);
    auto& plot = const_cast<QCustomPlot&>(chart);
    // On paper the plot stands on the page's white, not in the window's grey.
    plot.setBackground(QBrush(Qt::white));
    plot.toPainter(&painter, width, height);
    plot.setBackground(plot.palette().window());
    painter.end();
    // toPainter laid the plot out for the print size; lay it out for the screen again.
    plot.replot(QCustomPlot::rpQueuedReplot);
    return picture;
}

class Layout {
  public:
    Layout(QPrinter& printer, const PrintContent& content)
        : content_(content),
          body_(printer.pageLayout().paintRectPixels(printer.resolution())),
          textMetrics_(textFont(9), &printer),
          headMetrics_(textFont(10, true), &printer),
          logMetrics_(logFont(), &printer) {
        body_.moveTo(0, 0);
        const qreal gap = textMetrics_.height() / 2;
        headHeight_ = headMetrics_.height() + gap;
        footHeight_ = textMetrics_.height() + gap;
        logTop_ = headHeight_ + gap;
        logRows_ = std::max(1, static_cast<int>((body_.height() - logTop_ - footHeight_) /
                                                logMetrics_.lineSpacing()));
        firstLogTop_ = logTop_ + content.settingsLines.size() * textMetrics_.lineSpacing() + gap;
        if (content.chart) {
            const qreal aspect = content.chart->height() > 0 && content.chart->width() > 0
                                     ? qreal(content.chart->height()) / content.chart->width()
                                     : 0.45;
            const qreal available = body_.height() - firstLogTop_ - footHeight_;
            chartRect_ = QRectF(0, firstLogTop_, body_.width(),
                                std::min(body_.width() * aspect, available * 0.6));
            firstLogTop_ = chartRect_.bottom() + gap;
        }
        firstLogRows_ = std::max(0, static_cast<int>((body_.height() - firstLogTop_ - footHeight_) /
                                                     logMetrics_.lineSpacing()));
        paginate();
    }

    int pageCount() const { return static_cast<int>(pageStarts_.size()); }

    void paintPage(QPainter& painter, QPrinter& printer, int page) {
        paintFrame(painter, page);
        qreal top = logTop_;
        int rows = logRows_;
        if (page == 0) {
            painter.setFont(textFont(9));
            for (const QString& line : content_.settingsLines) {
                painter.drawText(QPointF(0, top + textMetrics_.ascent()), line);
                top += textMetrics_.lineSpacing();
            }
            if (content_.chart) paintChart(painter, printer);
            top = firstLogTop_;
            rows = firstLogRows_;
            if (logLines() == 0) {
                painter.drawText(QPointF(0, top + textMetrics_.ascent()),
                                 QStringLiteral("Das Protokoll ist leer."));
                return;
            }
        }
        painter.setFont(logFont());
        RowPosition at = pageStarts_[page];
        while (rows > 0 && at.line < logLines()) {
            const QStringList wrapped =
                wrapRows(lineText(*content_.log, at.line), logMetrics_, body_.width());
            for (; at.row < wrapped.size() && rows > 0; ++at.row, --rows) {
                painter.drawText(QPointF(0, top + logMetrics_.ascent()), wrapped[at.row]);
                top += logMetrics_.lineSpacing();
            }
            if (at.row >= wrapped.size()) at = {at.line + 1, 0};
        }
    }

  private:
    std::size_t logLines() const { return content_.log ? content_.log->count() : 0; }

    // Page starts: the first page holds firstLogRows_ rows, every further page logRows_.
    void paginate() {
        pageStarts_.push_back({});
        int free = firstLogRows_;
        for (std::size_t line = 0; line < logLines(); ++line) {
            const int rows = rowCount(lineText(*content_.log, line), logMetrics_, body_.width());
            for (int row = 0; row < rows; ++row) {
                if (free == 0) {
                    pageStarts_.push_back({line, row});
                    free = logRows_;
                }
                --free;
            }
        }
    }

    void paintFrame(QPainter& painter, int page) {
        painter.setFont(textFont(10, true));
        painter.setPen(Qt::black);
        painter.drawText(QPointF(0, headMetrics_.ascent()), content_.title);
        painter.setFont(textFont(9));
        const QString date = content_.printedAt.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        painter.drawText(
            QPointF(body_.width() - textMetrics_.horizontalAdvance(date), headMetrics_.ascent()),
            date);
        const qreal ruleY = headMetrics_.height() + textMetrics_.height() / 4;
        painter.drawLine(QPointF(0, ruleY), QPointF(body_.width(), ruleY));
        const QString number = QStringLiteral("Seite %1 von %2").arg(page + 1).arg(pageCount());
        painter.drawText(QPointF((body_.width() - textMetrics_.horizontalAdvance(number)) / 2,
                                 body_.height() - textMetrics_.descent()),
                         number);
    }

    void paintChart(QPainter& painter, QPrinter& printer) {
        QPicture probe;
        const qreal scale = qreal(printer.logicalDpiX()) / probe.logicalDpiX();
        const int width = qRound(chartRect_.width() / scale);
        const int height = qRound(chartRect_.height() / scale);
        const QPicture picture = chartPicture(*content_.chart, width, height);
        painter.save();
        painter.translate(chartRect_.topLeft());
        painter.scale(scale, scale);
        painter.setClipRect(QRect(0, 0, width, height));
        painter.drawPicture(0, 0, picture);
        painter.restore();
    }

    const PrintContent& content_;
    QRectF body_;
    QFontMetricsF textMetrics_, headMetrics_, logMetrics_;
    qreal headHeight_ = 0, footHeight_ = 0, logTop_ = 0, firstLogTop_ = 0;
    int logRows_ = 1, firstLogRows_ = 0;
    QRectF chartRect_;
    std::vector<RowPosition> pageStarts_;
};

}  // namespace

namespace {
// The pages of the document that the printer's range asks for, from 1.
std::pair<int, int> printedRange(const QPrinter& printer, int pages) {
    int first = 1, last = pages;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::max(1, printer.fromPage());
        last = std::min(pages, printer.toPage() > 0 ? printer.toPage() : pages);
    }
    return {first, last};
}
}  // namespace

int pagesToPrint(QPrinter& printer, const PrintContent& content) {
    const auto [first, last] = printedRange(printer, Layout(printer, content).pageCount());
    return std::max(0, last - first + 1);
}

int printDocument(QPrinter& printer, const PrintContent& content) {
    Layout layout(printer, content);
    const int pages = layout.pageCount();
    const auto [first, last] = printedRange(printer, pages);
    QPainter painter;
    if (!painter.begin(&printer)) return 0;
    for (int page = first; page <= last; ++page) {
        if (page > first) printer.newPage();
        layout.paintPage(painter, printer, page - 1);
    }
    painter.end();
    return pages;
}

}  // namespace vadrel::printing
