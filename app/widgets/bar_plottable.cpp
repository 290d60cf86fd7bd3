// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/bar_plottable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ranges>
#include <stdexcept>

namespace vadrel::widgets {

namespace {

bool isFinite(double v) {
    return std::isfinite(v);
}

// Draws the polygon QPolygonF(rect) makes, without allocating one.
void drawRectPolygon(QPainter* painter, const QRectF& r) {
    const QPointF corners[] = {{r.x(), r.y()},
                               {r.x() + r.width(), r.y()},
                               {r.x() + r.width(), r.y() + r.height()},
                               {r.x(), r.y() + r.height()},
                               {r.x(), r.y()}};
    painter->drawPolygon(corners, 5);
}

}  // namespace

void DoubleArray::insert(std::size_t index, double value) {
    if (size_ == capacity_) grow(size_ + 1);
    double* const at = data_.get() + index;
    std::memmove(at + 1, at, (size_ - index) * sizeof(double));
    *at = value;
    ++size_;
}

void DoubleArray::grow(std::size_t needed) {
    const std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t{16}});
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
    void* const grown = std::realloc(data_.get(), capacity * sizeof(double));
    if (!grown) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<double*>(grown));
    capacity_ = capacity;
}

BarPlottable::BarPlottable(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis) {
    setSelectable(QCP::stNone);
}

void BarPlottable::storeIndexKeys() {
    keys_.clear();
    keys_.reserveMore(values_.size() + 1);
    for (std::size_t i = 0; i < values_.size(); ++i) keys_.push_back(static_cast<double>(i));
    indexKeys_ = false;
}

std::size_t BarPlottable::add(double key, double value) {
    std::size_t index = values_.size();
    // The very same double as the index (not -0.0 for 0) keeps the keys implicit.
    if (indexKeys_ &&
        std::bit_cast<uint64_t>(key) != std::bit_cast<uint64_t>(static_cast<double>(index)))
        storeIndexKeys();
    if (indexKeys_) {
        values_.push_back(value);
    } else if (keys_.empty() || key >= keys_.back()) {
        keys_.push_back(key);
        values_.push_back(value);
    } else {
        const std::span<const double> keys = keys_;
        index = static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), key) -
                                         keys.begin());
        keys_.insert(index, key);
        values_.insert(index, value);
    }
    if (!widths_.empty()) {
        if (index == widths_.size())
            widths_.push_back(width_);
        else
            widths_.insert(index, width_);
    }
    if (!extentDirty_ && isFinite(value)) extent_.expand(value);
    return index;
}

void BarPlottable::appendAtIndexKeys(std::span<const double> values) {
    // Once a key is not below the last one, each next key is one above it: all append.
    if (!indexKeys_ && !keys_.empty() && !(static_cast<double>(keys_.size()) >= keys_.back())) {
        for (double value : values) add(static_cast<double>(keys_.size()), value);
        return;
    }
    if (!indexKeys_) keys_.reserveMore(values.size());
    values_.reserveMore(values.size());
    if (!widths_.empty())
        for (std::size_t i = 0; i < values.size(); ++i) widths_.push_back(width_);
    if (!indexKeys_)
        for (std::size_t i = 0; i < values.size(); ++i)
            keys_.push_back(static_cast<double>(keys_.size()));
    double lower = extent_.lower, upper = extent_.upper;
    for (double value : values) {
        values_.push_back(value);
        if (isFinite(value)) {
            if (value < lower) lower = value;
            if (value > upper) upper = value;
        }
    }
    if (!extentDirty_) {
        extent_.lower = lower;
        extent_.upper = upper;
    }
}

void BarPlottable::setValue(std::size_t index, double value) {
    if (index >= values_.size()) throw std::out_of_range("BarPlottable::setValue");
    const double old = values_[index];
    values_[index] = value;
    if (extentDirty_) return;
    // Moving an extreme value inwards may shrink the extent: find it again when asked.
    if ((old == extent_.lower && !(value <= old)) || (old == extent_.upper && !(value >= old)))
        extentDirty_ = true;
    else if (isFinite(value))
        extent_.expand(value);
}

void BarPlottable::setWidths(std::span<const double> widths) {
    widths_.clear();
    widestOwn_ = 0;
    if (widths.empty()) return;
    widths_.reserveMore(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const double width =
            i < widths.size() && widths[i] > 0 && std::isfinite(widths[i]) ? widths[i] : width_;
        widths_.push_back(width);
        widestOwn_ = std::max(widestOwn_, width);
    }
}

void BarPlottable::clear() {
    keys_.clear();
    values_.clear();
    widths_.clear();
    widestOwn_ = 0;
    indexKeys_ = true;
    extent_ = QCPRange(0, 0);
    extentDirty_ = false;
}

QCPRange BarPlottable::valueExtent() const {
    if (extentDirty_) {
        extent_ = QCPRange(0, 0);
        for (double v : values())
            if (isFinite(v)) extent_.expand(v);
        extentDirty_ = false;
    }
    return extent_;
}

double BarPlottable::selectTest(const QPointF&, bool, QVariant*) const {
    return -1;
}

QCPRange BarPlottable::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const {
    foundRange = false;
    QCPRange range;
    for (std::size_t i = 0; i < size(); ++i) {
        const double key = this->key(i);
        if (!isFinite(key) || (inSignDomain == QCP::sdPositive && key <= 0) ||
            (inSignDomain == QCP::sdNegative && key >= 0))
            continue;
        if (foundRange)
            range.expand(key);
        else
            range = QCPRange(key, key);
        foundRange = true;
    }
    if (foundRange) {
        range.lower -= widest() * 0.5;
        range.upper += widest() * 0.5;
    }
    return range;
}

QCPRange BarPlottable::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain,
                                     const QCPRange& inKeyRange) const {
    // Bars stand on 0, so 0 is always part of the range.
    foundRange = true;
    const bool wholeKeyRange = inKeyRange == QCPRange();
    if (inSignDomain == QCP::sdBoth && wholeKeyRange) return valueExtent();
    QCPRange range(0, 0);
    for (std::size_t i = 0; i < size(); ++i) {
        const double v = values_[i];
        if (!isFinite(v) || (!wholeKeyRange && !inKeyRange.contains(key(i)))) continue;
        if ((inSignDomain == QCP::sdPositive && v <= 0) ||
            (inSignDomain == QCP::sdNegative && v >= 0))
            continue;
        range.expand(v);
    }
    return range;
}

std::pair<std::size_t, std::size_t> BarPlottable::visibleBars() const {
    // A bar reaches half a width beyond its key; a whole width keeps rounding out of the way.
    const QCPRange range = mKeyAxis->range();
    const auto indices = std::views::iota(std::size_t{0}, size());
    const auto keyOf = [this](std::size_t i) { return key(i); };
    const auto begin = std::ranges::lower_bound(indices, range.lower - widest(), {}, keyOf);
    const auto end =
        std::ranges::upper_bound(begin, indices.end(), range.upper + widest(), {}, keyOf);
    return {static_cast<std::size_t>(begin - indices.begin()),
            static_cast<std::size_t>(end - indices.begin())};
}

// The same rectangle as QCPBars::getBarRect for an unstacked bar with its width in key units.
QRectF BarPlottable::barRect(std::size_t index) const {
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    const double key = this->key(index), value = values_[index], width = widthOf(index);
    const double keyPixel = keyAxis->coordToPixel(key);
    const double lower = keyAxis->coordToPixel(key - width * 0.5) - keyPixel;
    const double upper = keyAxis->coordToPixel(key + width * 0.5) - keyPixel;
    const double basePixel = valueAxis->coordToPixel(0);
    const double valuePixel = valueAxis->coordToPixel(charted(value));
    if (keyAxis->orientation() == Qt::Horizontal)
        return QRectF(QPointF(keyPixel + lower, valuePixel), QPointF(keyPixel + upper, basePixel))
            .normalized();
    return QRectF(QPointF(basePixel, keyPixel + lower), QPointF(valuePixel, keyPixel + upper))
        .normalized();
}

void BarPlottable::draw(QCPPainter* painter) {
    if (values_.empty() || !mKeyAxis || !mValueAxis) return;
    const auto [begin, end] = visibleBars();
    if (begin == end) return;
    applyDefaultAntialiasingHint(painter);

    const QTransform toDevice = painter->deviceTransform();
    const double lower = mKeyAxis->range().lower;
    const double barWidth =
        std::abs(mKeyAxis->orientation() == Qt::Horizontal ? toDevice.m11() : toDevice.m22()) *
        std::abs(mKeyAxis->coordToPixel(lower + width_) - mKeyAxis->coordToPixel(lower));
    // The outline would cover the whole of a bar only a few pixels wide: a month of bars would
    // read black. Those are outlined in their own colour.
    const QPen pen = barWidth < kOutlinedFromPx ? QPen(mBrush.color(), 0) : mPen;
    if (perColumn_ && mKeyAxis->orientation() == Qt::Horizontal &&
        toDevice.type() <= QTransform::TxScale && barWidth < 1) {
        drawColumns(painter, pen, toDevice, barWidth, begin, end);
    } else {
        drawRects(painter, pen, begin, end);
    }
    drawClipMarks(painter, begin, end);
}

void BarPlottable::drawClipMarks(QCPPainter* painter, std::size_t begin, std::size_t end) const {
    const QCPRange extent = valueExtent();
    if (!(extent.upper > kChartedLimit || extent.lower < -kChartedLimit)) return;
    if (mKeyAxis->orientation() != Qt::Horizontal) return;
    constexpr double kHalf = 5;  // pixels
    painter->setPen(QPen(Qt::blue, 0));
    painter->setBrush(Qt::blue);
    for (std::size_t i = begin; i < end; ++i) {
        const double value = values_[i];
        if (!isFinite(key(i)) || !(std::abs(value) > kChartedLimit)) continue;
        const double x = mKeyAxis->coordToPixel(key(i));
        const double tip = mValueAxis->coordToPixel(charted(value));
        const bool up = tip < mValueAxis->coordToPixel(0);
        const double foot = up ? tip + 2 * kHalf : tip - 2 * kHalf;
        const QPointF corners[] = {{x, tip}, {x - kHalf, foot}, {x + kHalf, foot}};
        painter->drawPolygon(corners, 3);
    }
}

void BarPlottable::drawRects(QCPPainter* painter, const QPen& pen, std::size_t begin,
                             std::size_t end) const {
    painter->setPen(pen);
    painter->setBrush(mBrush);
    for (std::size_t i = begin; i < end; ++i) {
        if (!isFinite(key(i)) || !isFinite(values_[i])) continue;
        drawRectPolygon(painter, barRect(i));
    }
}

// Bars narrower than a device pixel merge: in each device pixel column only the tallest bar and
// the lowest one below 0 show, so only those are drawn, the same way as all bars would be. The
// aliased stroker may carry the edges of a bar that crosses a column boundary or covers a pixel
// centre one pixel into the next column; those few bars (under one per column) are drawn too.
void BarPlottable::drawColumns(QCPPainter* painter, const QPen& pen, const QTransform& toDevice,
                               double barWidth, std::size_t begin, std::size_t end) const {
    const QRectF clip = toDevice.mapRect(QRectF(clipRect()));
    const int firstColumn = static_cast<int>(std::floor(clip.left())) - 1;
    const int lastColumn = static_cast<int>(std::ceil(clip.right())) + 1;
    const auto columns = static_cast<std::size_t>(lastColumn - firstColumn + 1);
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Per column: the bar reaching highest above the base and lowest below it, in device rows.
    std::vector<std::size_t> highest(columns, none), lowest(columns, none);
    std::vector<double> highestY(columns, inf), lowestY(columns, -inf);
    std::vector<std::size_t> shown;

    const double sx = toDevice.m11(), dx = toDevice.dx();
    const double sy = toDevice.m22(), dy = toDevice.dy();
    const double halfWidth = 0.5 * barWidth;
    const double base = sy * mValueAxis->coordToPixel(0) + dy;
    // On linear axes a coordinate maps to a pixel as a*x+b; that is most of the time spent on a
    // million bars.
    const auto linearMap = [](const QCPAxis* axis, double scale, double offset) {
        const QCPRange range = axis->range();
        const double from = axis->coordToPixel(range.lower), to = axis->coordToPixel(range.upper);
        const double slope = range.size() != 0 ? (to - from) / range.size() : 0;
        return std::pair{scale * slope, scale * (from - slope * range.lower) + offset};
    };
    const bool linear =
        mKeyAxis->scaleType() == QCPAxis::stLinear && mValueAxis->scaleType() == QCPAxis::stLinear;
    const auto [keyA, keyB] = linearMap(mKeyAxis.data(), sx, dx);
    const auto [valueA, valueB] = linearMap(mValueAxis.data(), sy, dy);
    // Bars are taken in index order; a bar that lies within one column adds to that column's
    // run, whose tallest and lowest bar stay in registers until the run ends. Every update keeps
    // the first of equal bars, so the result is that of updating the column arrays bar by bar.
    int runColumn = 0;
    bool inRun = false;
    double runLeft = 0, runRight = 0;  // the run column's edges, whole numbers
    double runHighestY = inf, runLowestY = -inf;
    std::size_t runHighest = none, runLowest = none;
    const auto endRun = [&] {
        if (!inRun) return;
        const auto k = static_cast<std::size_t>(runColumn - firstColumn);
        if (runHighest != none && runHighestY < highestY[k])
            highestY[k] = runHighestY, highest[k] = runHighest;
        if (runLowest != none && runLowestY > lowestY[k])
            lowestY[k] = runLowestY, lowest[k] = runLowest;
        inRun = false;
    };
    const double* const keys = indexKeys_ ? nullptr : keys_.data();
    const double* const values = values_.data();
    // Bars of their own widths (a reopened recording): each its own half width in pixels.
    const double* const widths = widths_.empty() ? nullptr : widths_.data();
    const double pixelsPerKey = width_ > 0 ? barWidth / width_ : 0;
    const auto halfOf = [&](std::size_t i) {
        return widths ? 0.5 * pixelsPerKey * widths[i] : halfWidth;
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (inRun && linear) {
            // Most bars lie inside the run's column and cover no pixel centre. They are taken in
            // a loop without calls, which keeps its doubles in registers; the first other bar
            // goes the general way below.
            for (; i < end; ++i) {
                const double key = keys ? keys[i] : static_cast<double>(i), value = values[i];
                if (!isFinite(key) || !isFinite(value)) continue;
                const double half = halfOf(i);
                const double from = keyA * key + keyB - half;
                const double to = keyA * key + keyB + half;
                if (!(from >= runLeft && to < runRight) ||
                    (from + 0.5 < runRight) != (to + 0.5 < runRight))
                    break;
                const double valueY = valueA * value + valueB;
                if (valueY <= base) {
                    if (valueY < runHighestY) runHighestY = valueY, runHighest = i;
                } else if (valueY > runLowestY) {
                    runLowestY = valueY, runLowest = i;
                }
            }
            if (i == end) break;
        }
        const double key = keys ? keys[i] : static_cast<double>(i), value = values[i];
        if (!isFinite(key) || !isFinite(value)) continue;
        const double center = linear ? keyA * key + keyB : sx * mKeyAxis->coordToPixel(key) + dx;
        const double from = center - halfOf(i), to = center + halfOf(i);
        const double valueY =
            linear ? valueA * value + valueB : sy * mValueAxis->coordToPixel(value) + dy;
        // Within the run's column floor(from) and floor(to) are that column, and the floors of
        // from + 0.5 and to + 0.5 are either it or the next one.
        if (inRun && from >= runLeft && to < runRight) {
            if ((from + 0.5 < runRight) != (to + 0.5 < runRight)) shown.push_back(i);
            if (valueY <= base) {
                if (valueY < runHighestY) runHighestY = valueY, runHighest = i;
            } else if (valueY > runLowestY) {
                runLowestY = valueY, runLowest = i;
            }
            continue;
        }
        endRun();
        const double left = std::max(std::floor(from), double(firstColumn));
        const double right = std::min(std::floor(to), double(lastColumn));
        if (left > right) continue;
        if (left != right || std::floor(from + 0.5) != std::floor(to + 0.5)) shown.push_back(i);
        if (left == right && left == std::floor(from) && right == std::floor(to)) {
            // Starts the run of a column.
            inRun = true;
            runColumn = static_cast<int>(left);
            runLeft = left;
            runRight = left + 1;
            runHighestY = inf, runLowestY = -inf;
            runHighest = runLowest = none;
            if (valueY <= base)
                runHighestY = valueY, runHighest = i;
            else if (valueY > runLowestY)
                runLowestY = valueY, runLowest = i;
            continue;
        }
        for (int c = static_cast<int>(left); c <= static_cast<int>(right); ++c) {
            const auto k = static_cast<std::size_t>(c - firstColumn);
            if (valueY <= base) {
                if (valueY < highestY[k]) highestY[k] = valueY, highest[k] = i;
            } else if (valueY > lowestY[k]) {
                lowestY[k] = valueY, lowest[k] = i;
            }
        }
    }
    endRun();

    for (std::size_t k = 0; k < columns; ++k) {
        if (highest[k] != none) shown.push_back(highest[k]);
        if (lowest[k] != none) shown.push_back(lowest[k]);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    painter->setPen(pen);
    painter->setBrush(mBrush);
    for (std::size_t i : shown) drawRectPolygon(painter, barRect(i));
}

void BarPlottable::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    applyDefaultAntialiasingHint(painter);
    painter->setBrush(mBrush);
    painter->setPen(mPen);
    QRectF r(0, 0, rect.width() * 0.67, rect.height() * 0.67);
    r.moveCenter(rect.center());
    painter->drawRect(r);
}

}  // namespace vadrel::widgets
