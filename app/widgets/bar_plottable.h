// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bars of the chart: points kept in ascending key order in plain arrays, drawn as QCPBars
// draws them while each bar is at least a device pixel wide, and per device pixel column (one
// run for all bars that touch the column) once they are narrower, so that 100,000 bars cost one
// pass over the arrays and a rectangle per column instead of 100,000 polygons.
#include <qcustomplot.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace vadrel::widgets {

// A growable array of doubles. It grows by realloc, which moves the pages of a large array
// instead of copying them into new ones: a million points touch their memory once, not again at
// every doubling.
class DoubleArray {
  public:
    DoubleArray() = default;
    DoubleArray(const DoubleArray&) = delete;
    DoubleArray& operator=(const DoubleArray&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const double* data() const { return data_.get(); }
    double operator[](std::size_t index) const { return data_[index]; }
    double& operator[](std::size_t index) { return data_[index]; }
    double back() const { return data_[size_ - 1]; }
    operator std::span<const double>() const { return {data_.get(), size_}; }

    void push_back(double value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    void insert(std::size_t index, double value);
    // Room for `count` more values without another allocation.
    void reserveMore(std::size_t count) {
        if (capacity_ - size_ < count) grow(size_ + count);
    }
    // Keeps the memory, as std::vector does.
    void clear() { size_ = 0; }

  private:
    void grow(std::size_t needed);
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double[], Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class BarPlottable : public QCPAbstractPlottable {
    Q_OBJECT
  public:
    // The axes refuse ranges beyond 1e250: values beyond this are charted at it, marked as cut.
    static constexpr double kChartedLimit = 1e249;
    static double charted(double value) {
        return value > kChartedLimit    ? kChartedLimit
               : value < -kChartedLimit ? -kChartedLimit
                                        : value;
    }

    BarPlottable(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // Appends when key is not below the last key, else inserts behind the equal keys.
    std::size_t add(double key, double value);
    // Adds the values with the keys size(), size() + 1, ..., as add one by one does.
    void appendAtIndexKeys(std::span<const double> values);
    void setValue(std::size_t index, double value);
    void clear();
    std::size_t size() const { return values_.size(); }
    double key(std::size_t index) const {
        return indexKeys_ ? static_cast<double>(index) : keys_[index];
    }
    std::span<const double> values() const { return values_; }
    // Every key equals its index (values added without keys, as a data file's are).
    bool hasIndexKeys() const { return indexKeys_; }

    // Bar width in key units.
    void setWidth(double width) { width_ = width; }
    double width() const { return width_; }
    // Each bar's own width, by index (bars added later get the common width); empty: all
    // bars take the common width. Cleared by clear().
    void setWidths(std::span<const double> widths);
    double widthOf(std::size_t index) const { return widths_.empty() ? width_ : widths_[index]; }
    // Smallest and largest finite value, 0 included; {0, 0} without points.
    QCPRange valueExtent() const;

    // Off: every visible bar is drawn as a rectangle whatever its width, as QCPBars draws it.
    void setPerColumnDrawing(bool enabled) { perColumn_ = enabled; }

    double selectTest(const QPointF& pos, bool onlySelectable,
                      QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange,
                         QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

  protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

  private:
    void storeIndexKeys();
    // Index range of the bars that may reach into the visible key range.
    std::pair<std::size_t, std::size_t> visibleBars() const;
    QRectF barRect(std::size_t index) const;
    // The widest bar, for what may reach into view.
    double widest() const { return widths_.empty() ? width_ : std::max(width_, widestOwn_); }
    static constexpr double kOutlinedFromPx = 3;  // narrower bars get no black outline
    // A triangle pointing out of the plot where a bar is cut at the charted limit.
    void drawClipMarks(QCPPainter* painter, std::size_t begin, std::size_t end) const;
    void drawRects(QCPPainter* painter, const QPen& pen, std::size_t begin, std::size_t end) const;
    // barWidth in device pixels, below 1.
    void drawColumns(QCPPainter* painter, const QPen& pen, const QTransform& toDevice,
                     double barWidth, std::size_t begin, std::size_t end) const;

    // While every key equals its index, as for points added by addY, no keys are stored.
    bool indexKeys_ = true;
    DoubleArray keys_;
    DoubleArray values_;
    DoubleArray widths_;  // empty, or one per value
    double widestOwn_ = 0;
    double width_ = 0.7;
    bool perColumn_ = true;
    // The extent is recomputed lazily when a change may have shrunk it.
    mutable QCPRange extent_{0, 0};
    mutable bool extentDirty_ = false;
};

}  // namespace vadrel::widgets
