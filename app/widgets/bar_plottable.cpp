#include "app/widgets/bar_plottable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isFinite(double v) {
    return std::isfinite(v);
}

}  // namespace

BarPlottable::BarPlottable(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis) {
    setSelectable(QCP::stNone);
}

std::size_t BarPlottable::add(double key, double value) {
    std::size_t index = keys_.size();
    if (keys_.empty() || key >= keys_.back()) {
        keys_.push_back(key);
        values_.push_back(value);
    } else {
        index = static_cast<std::size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) -
                                         keys_.begin());
        keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(index), key);
        values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), value);
    }
    if (!extentDirty_ && isFinite(value)) extent_.expand(value);
    return index;
}

void BarPlottable::setValue(std::size_t index, double value) {
    const double old = values_.at(index);
    values_[index] = value;
    if (extentDirty_) return;
    // Moving an extreme value inwards may shrink the extent: find it again when asked.
    if ((old == extent_.lower && !(value <= old)) || (old == extent_.upper && !(value >= old)))
        extentDirty_ = true;
    else if (isFinite(value))
        extent_.expand(value);
}

void BarPlottable::clear() {
    keys_.clear();
    values_.clear();
    extent_ = QCPRange(0, 0);
    extentDirty_ = false;
}

QCPRange BarPlottable::valueExtent() const {
    if (extentDirty_) {
        extent_ = QCPRange(0, 0);
        for (double v : values_)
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
    for (double key : keys_) {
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
        range.lower -= width_ * 0.5;
        range.upper += width_ * 0.5;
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
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const double v = values_[i];
        if (!isFinite(v) || (!wholeKeyRange && !inKeyRange.contains(keys_[i]))) continue;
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
    const auto begin = std::lower_bound(keys_.begin(), keys_.end(), range.lower - width_);
    const auto end = std::upper_bound(begin, keys_.end(), range.upper + width_);
    return {static_cast<std::size_t>(begin - keys_.begin()),
            static_cast<std::size_t>(end - keys_.begin())};
}

// The same rectangle as QCPBars::getBarRect for an unstacked bar with its width in key units.
QRectF BarPlottable::barRect(double key, double value) const {
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    const double keyPixel = keyAxis->coordToPixel(key);
    const double lower = keyAxis->coordToPixel(key - width_ * 0.5) - keyPixel;
    const double upper = keyAxis->coordToPixel(key + width_ * 0.5) - keyPixel;
    const double basePixel = valueAxis->coordToPixel(0);
    const double valuePixel = valueAxis->coordToPixel(value);
    if (keyAxis->orientation() == Qt::Horizontal)
        return QRectF(QPointF(keyPixel + lower, valuePixel), QPointF(keyPixel + upper, basePixel))
            .normalized();
    return QRectF(QPointF(basePixel, keyPixel + lower), QPointF(valuePixel, keyPixel + upper))
        .normalized();
}

void BarPlottable::draw(QCPPainter* painter) {
    if (keys_.empty() || !mKeyAxis || !mValueAxis) return;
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
        return;
    }
    drawRects(painter, pen, begin, end);
}

void BarPlottable::drawRects(QCPPainter* painter, const QPen& pen, std::size_t begin,
                             std::size_t end) const {
    painter->setPen(pen);
    painter->setBrush(mBrush);
    for (std::size_t i = begin; i < end; ++i) {
        if (!isFinite(keys_[i]) || !isFinite(values_[i])) continue;
        painter->drawPolygon(QPolygonF(barRect(keys_[i], values_[i])));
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
    const bool linear = mKeyAxis->scaleType() == QCPAxis::stLinear &&
                        mValueAxis->scaleType() == QCPAxis::stLinear;
    const auto [keyA, keyB] = linearMap(mKeyAxis.data(), sx, dx);
    const auto [valueA, valueB] = linearMap(mValueAxis.data(), sy, dy);
    for (std::size_t i = begin; i < end; ++i) {
        if (!isFinite(keys_[i]) || !isFinite(values_[i])) continue;
        const double center =
            linear ? keyA * keys_[i] + keyB : sx * mKeyAxis->coordToPixel(keys_[i]) + dx;
        const double left = std::max(std::floor(center - halfWidth), double(firstColumn));
        const double right = std::min(std::floor(center + halfWidth), double(lastColumn));
        if (left > right) continue;
        const double valueY =
            linear ? valueA * values_[i] + valueB : sy * mValueAxis->coordToPixel(values_[i]) + dy;
        if (left != right ||
            std::floor(center - halfWidth + 0.5) != std::floor(center + halfWidth + 0.5))
            shown.push_back(i);
        for (int c = static_cast<int>(left); c <= static_cast<int>(right); ++c) {
            const auto k = static_cast<std::size_t>(c - firstColumn);
            if (valueY <= base) {
                if (valueY < highestY[k]) highestY[k] = valueY, highest[k] = i;
            } else if (valueY > lowestY[k]) {
                lowestY[k] = valueY, lowest[k] = i;
            }
        }
    }

    for (std::size_t k = 0; k < columns; ++k) {
        if (highest[k] != none) shown.push_back(highest[k]);
        if (lowest[k] != none) shown.push_back(lowest[k]);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    painter->setPen(pen);
    painter->setBrush(mBrush);
    for (std::size_t i : shown) painter->drawPolygon(QPolygonF(barRect(keys_[i], values_[i])));
}

void BarPlottable::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    applyDefaultAntialiasingHint(painter);
    painter->setBrush(mBrush);
    painter->setPen(mPen);
    QRectF r(0, 0, rect.width() * 0.67, rect.height() * 0.67);
    r.moveCenter(rect.center());
    painter->drawRect(r);
}
