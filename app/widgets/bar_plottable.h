#pragma once
// The bars of the chart: points kept in ascending key order in plain arrays, drawn as QCPBars
// draws them while each bar is at least a device pixel wide, and per device pixel column (one
// run for all bars that touch the column) once they are narrower, so that 100,000 bars cost one
// pass over the arrays and a rectangle per column instead of 100,000 polygons.
#include <qcustomplot.h>

#include <cstddef>
#include <vector>

class BarPlottable : public QCPAbstractPlottable {
    Q_OBJECT
  public:
    BarPlottable(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // Appends when key is not below the last key, else inserts behind the equal keys.
    std::size_t add(double key, double value);
    void setValue(std::size_t index, double value);
    void clear();
    std::size_t size() const { return keys_.size(); }
    const std::vector<double>& keys() const { return keys_; }
    const std::vector<double>& values() const { return values_; }

    // Bar width in key units.
    void setWidth(double width) { width_ = width; }
    double width() const { return width_; }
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
    // Index range of the bars that may reach into the visible key range.
    std::pair<std::size_t, std::size_t> visibleBars() const;
    QRectF barRect(double key, double value) const;
    static constexpr double kOutlinedFromPx = 3;  // narrower bars get no black outline
    void drawRects(QCPPainter* painter, const QPen& pen, std::size_t begin, std::size_t end) const;
    // barWidth in device pixels, below 1.
    void drawColumns(QCPPainter* painter, const QPen& pen, const QTransform& toDevice, double barWidth,
                     std::size_t begin, std::size_t end) const;

    std::vector<double> keys_;
    std::vector<double> values_;
    double width_ = 0.7;
    bool perColumn_ = true;
    // The extent is recomputed lazily when a change may have shrunk it.
    mutable QCPRange extent_{0, 0};
    mutable bool extentDirty_ = false;
};
