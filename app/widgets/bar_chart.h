// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bar chart (Chart1 with its series Series1). The points change at once; the screen follows
// on a coalescing timer, at most about 30 times a second, so a pulse costs no repaint.
//
// Mouse: a left drag down and to the right zooms into the rectangle, a left drag in any other
// direction resets the zoom, a right drag pans, the wheel zooms around the cursor. While zoomed
// the view stays where the user put it; after a reset the axes follow the data again.
#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bar_series.h"

namespace vadrel::widgets {

class BarPlottable;
class DayTimeTicker;

class BarChart : public QCustomPlot, public vadrel::BarSeries {
    Q_OBJECT

  public:
    explicit BarChart(QWidget* parent = nullptr);
    ~BarChart() override;

    // BarSeries. Index errors throw vadrel::ListIndexError with the index as a signed number.
    std::size_t add(double x, double y) override;
    std::size_t addY(double y) override;
    void appendY(std::span<const double> values) override;
    std::size_t count() const override;
    double x(std::size_t index) const override;
    double y(std::size_t index) const override;
    void setY(std::size_t index, double y) override;
    void clear() override;
    uint64_t generation() const override { return generation_; }

    void setBarWidth(double width) override;
    void setBarWidths(std::span<const double> widths) override;
    void setDateTimeX(bool dateTime) override;
    bool dateTimeX() const override { return dateTimeX_; }
    // An empty format stands for the locale's short date and time format.
    void setDateTimeFormat(std::string_view format) override;
    std::string_view dateTimeFormat() const override { return dateTimeFormat_; }
    void setTitle(std::string_view title) override;
    std::string_view title() const override { return title_; }

    // QWidget's position getters stay reachable beside the point getters.
    using QWidget::x;
    using QWidget::y;

    // Back to the automatic ranges, which follow the data from then on.
    void resetZoom();
    bool isZoomed() const { return !autoRange_; }
    // The automatic ranges for the current points.
    QCPRange autoKeyRange() const;
    QCPRange autoValueRange() const;

    BarPlottable* bars() const { return bars_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void dataChanged();
    void scheduleReplot();
    void replotDue();
    void applyAutoRanges();
    void userRangeChanged();
    void rubberBandDone(QMouseEvent* event);
    void checkIndex(std::size_t index) const;

    BarPlottable* bars_ = nullptr;         // owned by the plot
    QCPTextElement* titleText_ = nullptr;  // owned by the layout
    QSharedPointer<DayTimeTicker> dayTicker_;
    QSharedPointer<QCPAxisTicker> numberTicker_;

    uint64_t generation_ = 0;
    double fixedBarWidth_ = 0;  // 0: from the spacing
    bool dateTimeX_ = false;
    std::string dateTimeFormat_;
    std::string title_ = "TChart";

    bool autoRange_ = true;
    bool applyingRanges_ = false;
    QTimer replotTimer_;
    QElapsedTimer sinceReplot_;
    bool replotPending_ = false;

    QPoint dragStart_;
    bool panning_ = false;
    QCPRange panKeyRange_, panValueRange_;
};

}  // namespace vadrel::widgets
