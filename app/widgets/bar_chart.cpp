// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/bar_chart.h"

#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/widgets/bar_plottable.h"
#include "platform/errors.h"

namespace vadrel::widgets {

namespace {

constexpr double kBarFraction = 0.7;  // bar width / spacing of the points
constexpr int kReplotGapMs = 33;      // at most about 30 replots a second for data changes
constexpr int kClickPixels = 4;       // a left drag shorter than this in both directions is a click
constexpr double kMsPerDay = 86400000.0;

// Bottom-axis labels for X values that are days since 1899-12-30 (the fraction is the time of
// day). The values are wall-clock times without a zone, so they are formatted as UTC: no
// daylight-saving or zone offset may move them.
QString dayTimeText(double day, const QString& format, const QLocale& locale) {
    if (!std::isfinite(day) || std::abs(day) > 1e7) return locale.toString(day, 'g', 6);
    const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime when = origin.addMSecs(std::llround(day * kMsPerDay));
    return locale.toString(when,
                           format.isEmpty() ? locale.dateTimeFormat(QLocale::ShortFormat) : format);
}

// A text element that takes its row's full height (a plain one caps the row at its text height),
// its text centred in it.
class SideLabel : public QCPTextElement {
  public:
    using QCPTextElement::QCPTextElement;
    QSize maximumOuterSizeHint() const override {
        QSize size = QCPTextElement::maximumOuterSizeHint();
        size.setHeight(QWIDGETSIZE_MAX);
        return size;
    }
};

}  // namespace

// Tick steps in whole time units (seconds to years) for axis coordinates in days.
class DayTimeTicker : public QCPAxisTicker {
  public:
    void setFormat(const QString& format) { format_ = format; }
    // Whether the keys are times: index keys (a data file's) keep the set format at any span.
    void setKeysAreTimes(std::function<bool()> keysAreTimes) {
        keysAreTimes_ = std::move(keysAreTimes);
    }

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override {
        // Beyond a day in view the time alone would repeat: the labels get the date too, and
        // the year where the view spans more than one (a recording of years, a new year's eve).
        withDate_ = range.size() > 1 && keysAreTimes_ && keysAreTimes_();
        const auto yearOf = [](double day) {
            return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(day))).year();
        };
        dateFormat_ = range.size() >= kDaysWithoutTimes ? QStringLiteral("dd.MM.yyyy")
                      : std::abs(range.lower) < 1e7 && std::abs(range.upper) < 1e7 &&
                              yearOf(range.lower) != yearOf(range.upper)
                          ? QStringLiteral("dd.MM.yyyy hh:mm")
                          : QStringLiteral("dd.MM. hh:mm");
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    }

  protected:
    double getTickStep(const QCPRange& range) override {
        constexpr double day = 86400, year = 365.25 * day;
        const double seconds = range.size() * day / (mTickCount + 1e-10);
        if (seconds < 1) return cleanMantissa(seconds) / day;
        if (seconds >= year) return cleanMantissa(seconds / year) * 365.25;
        static const QVector<double> steps{
            1,       2,       5,       10,       15,       30,       60,       120,       300,
            600,     900,     1800,    3600,     7200,     10800,    21600,    43200,     day,
            2 * day, 5 * day, 7 * day, 14 * day, 30 * day, 61 * day, 91 * day, 182 * day, year};
        return pickClosest(seconds, steps) / day;
    }

    int getSubTickCount(double tickStep) override {
        // Sub ticks on round times: minutes, quarter hours, hours.
        static constexpr std::pair<long, int> counts[] = {
            {300, 4},  {600, 1},   {900, 2},   {1800, 1},  {3600, 3},
            {7200, 3}, {10800, 2}, {21600, 1}, {43200, 3}, {86400, 3}};
        const long seconds = std::lround(tickStep * 86400);
        for (const auto& [step, count] : counts)
            if (step == seconds) return count;
        return QCPAxisTicker::getSubTickCount(tickStep);
    }

    QString getTickLabel(double tick, const QLocale& locale, QChar, int) override {
        return dayTimeText(tick, withDate_ ? dateFormat_ : format_, locale);
    }

  private:
    // From this span on the ticks are days or more apart: the time of day says nothing.
    static constexpr double kDaysWithoutTimes = 180;
    QString format_;
    QString dateFormat_;
    std::function<bool()> keysAreTimes_;
    bool withDate_ = false;
};

BarChart::BarChart(QWidget* parent) : QCustomPlot(parent) {
    // Title row above a row with the unit label beside the axis rect: the unit text stays
    // horizontal, left of the value axis and centred on it.
    plotLayout()->insertRow(0);
    titleText_ = new QCPTextElement(this, QString::fromStdString(title_), font());
    plotLayout()->addElement(0, 0, titleText_);
    QCPAxisRect* rect = axisRect();
    plotLayout()->take(rect);
    auto* body = new QCPLayoutGrid;
    plotLayout()->addElement(1, 0, body);
    auto* unit = new SideLabel(this, QString::fromUtf8("µSv/h"), font());
    body->addElement(0, 0, unit);
    body->addElement(0, 1, rect);
    body->setColumnStretchFactor(0, 0.001);
    body->setColumnSpacing(0);

    setBackground(palette().window());
    rect->setBackground(Qt::white);
    // The two other axes only close the frame around the plot.
    for (QCPAxis* frame : {xAxis2, yAxis2}) {
        frame->setVisible(true);
        frame->setTicks(false);
        frame->setTickLabels(false);
    }
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->grid()->setPen(QPen(Qt::gray, 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }

    numberTicker_ = xAxis->ticker();
    dayTicker_ = QSharedPointer<DayTimeTicker>::create();

    bars_ = new BarPlottable(xAxis, yAxis);
    // Dates only for a run longer than a day: a short run's view can span two days (the first
    // interval's single bar is a day wide) and would otherwise be labelled with dates.
    dayTicker_->setKeysAreTimes([this] {
        const std::size_t count = bars_->size();
        return !bars_->hasIndexKeys() && count > 1 && bars_->key(count - 1) - bars_->key(0) > 1;
    });
    bars_->setName(QString::fromUtf8("Dosisleistung"));
    QPen outline(Qt::black, 1);
    outline.setCosmetic(true);
    bars_->setPen(outline);
    bars_->setBrush(Qt::red);
    bars_->setAntialiased(false);
    bars_->setAntialiasedFill(false);

    setInteractions(QCP::iRangeZoom);
    setNoAntialiasingOnDrag(true);
    connect(selectionRect(), &QCPSelectionRect::accepted, this,
            [this](const QRect&, QMouseEvent* event) { rubberBandDone(event); });
    for (QCPAxis* axis : {xAxis, yAxis})
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                &BarChart::userRangeChanged);
    // Any replot shows the current data, so it also serves a pending request.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        replotTimer_.stop();
        replotPending_ = false;
        applyAutoRanges();
        sinceReplot_.start();
    });

    replotTimer_.setSingleShot(true);
    connect(&replotTimer_, &QTimer::timeout, this, &BarChart::replotDue);
    dataChanged();
}

BarChart::~BarChart() = default;

std::size_t BarChart::add(double x, double y) {
    const std::size_t index = bars_->add(x, y);
    dataChanged();
    return index;
}

std::size_t BarChart::addY(double y) {
    return add(static_cast<double>(bars_->size()), y);
}

void BarChart::appendY(std::span<const double> values) {
    if (values.empty()) return;
    bars_->appendAtIndexKeys(values);
    dataChanged();
}

std::size_t BarChart::count() const {
    return bars_->size();
}

void BarChart::checkIndex(std::size_t index) const {
    if (index >= bars_->size()) throw vadrel::ListIndexError(static_cast<long long>(index));
}

double BarChart::x(std::size_t index) const {
    checkIndex(index);
    return bars_->key(index);
}

double BarChart::y(std::size_t index) const {
    checkIndex(index);
    return bars_->values()[index];
}

void BarChart::setY(std::size_t index, double y) {
    checkIndex(index);
    bars_->setValue(index, y);
    scheduleReplot();
}

void BarChart::clear() {
    bars_->clear();
    fixedBarWidth_ = 0;
    ++generation_;
    dataChanged();
}

void BarChart::setBarWidth(double width) {
    fixedBarWidth_ = width > 0 && std::isfinite(width) ? width : 0;
    dataChanged();
}

void BarChart::setBarWidths(std::span<const double> widths) {
    bars_->setWidths(widths);
    scheduleReplot();
}

void BarChart::setDateTimeX(bool dateTime) {
    if (dateTime == dateTimeX_) return;
    dateTimeX_ = dateTime;
    xAxis->setTicker(dateTime ? QSharedPointer<QCPAxisTicker>(dayTicker_) : numberTicker_);
    scheduleReplot();
}

void BarChart::setDateTimeFormat(std::string_view format) {
    dateTimeFormat_ = format;
    dayTicker_->setFormat(QString::fromUtf8(format.data(), static_cast<qsizetype>(format.size())));
    scheduleReplot();
}

void BarChart::setTitle(std::string_view title) {
    title_ = title;
    titleText_->setText(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    scheduleReplot();
}

QCPRange BarChart::autoKeyRange() const {
    const std::size_t count = bars_->size();
    if (count == 0) return QCPRange(0, 1);
    // The outermost bars stand one bar width inside the plot.
    const double margin = 1.5 * bars_->width();
    return QCPRange(bars_->key(0) - margin, bars_->key(count - 1) + margin);
}

QCPRange BarChart::autoValueRange() const {
    QCPRange range = bars_->valueExtent();
    range = QCPRange(BarPlottable::charted(range.lower), BarPlottable::charted(range.upper));
    if (range.size() <= 0) range.upper = range.lower + 1;
    return range;
}

void BarChart::resetZoom() {
    autoRange_ = true;
    applyAutoRanges();
    replot(rpQueuedReplot);
}

void BarChart::dataChanged() {
    const std::size_t count = bars_->size();
    double spacing = 1;
    if (count > 1 && bars_->key(count - 1) > bars_->key(0))
        spacing = (bars_->key(count - 1) - bars_->key(0)) / static_cast<double>(count - 1);
    bars_->setWidth(fixedBarWidth_ > 0 ? fixedBarWidth_ : kBarFraction * spacing);
    scheduleReplot();
}

void BarChart::scheduleReplot() {
    if (replotTimer_.isActive()) return;
    const qint64 since = sinceReplot_.isValid() ? sinceReplot_.elapsed() : kReplotGapMs;
    replotTimer_.start(static_cast<int>(std::max<qint64>(0, kReplotGapMs - since)));
}

void BarChart::replotDue() {
    // A hidden chart only remembers; it catches up when shown.
    if (!isVisible()) {
        replotPending_ = true;
        return;
    }
    replotPending_ = false;
    replot();
}

void BarChart::showEvent(QShowEvent* event) {
    QCustomPlot::showEvent(event);
    if (replotPending_) {
        replotPending_ = false;
        replot(rpQueuedReplot);
    }
}

void BarChart::applyAutoRanges() {
    if (!autoRange_) return;
    applyingRanges_ = true;
    xAxis->setRange(autoKeyRange());
    yAxis->setRange(autoValueRange());
    applyingRanges_ = false;
}

void BarChart::userRangeChanged() {
    if (!applyingRanges_) autoRange_ = false;
}

void BarChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        panning_ = true;
        dragStart_ = event->pos();
        panKeyRange_ = xAxis->range();
        panValueRange_ = yAxis->range();
        event->accept();
        return;
    }
    // The selection rectangle only for the left button; QCustomPlot would start it for any.
    setSelectionRectMode(event->button() == Qt::LeftButton ? QCP::srmCustom : QCP::srmNone);
    dragStart_ = event->pos();
    QCustomPlot::mousePressEvent(event);
}

void BarChart::mouseMoveEvent(QMouseEvent* event) {
    if (!panning_) {
        QCustomPlot::mouseMoveEvent(event);
        return;
    }
    const QRect plot = axisRect()->rect();
    if (plot.width() <= 0 || plot.height() <= 0) return;
    const QPoint moved = event->pos() - dragStart_;
    const double keyShift = -moved.x() * panKeyRange_.size() / plot.width();
    const double valueShift = moved.y() * panValueRange_.size() / plot.height();
    xAxis->setRange(panKeyRange_.lower + keyShift, panKeyRange_.upper + keyShift);
    yAxis->setRange(panValueRange_.lower + valueShift, panValueRange_.upper + valueShift);
    replot(rpQueuedReplot);
    event->accept();
}

void BarChart::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_ && event->button() == Qt::RightButton) {
        panning_ = false;
        event->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
    setSelectionRectMode(QCP::srmNone);
}

void BarChart::rubberBandDone(QMouseEvent* event) {
    const QPoint end = event->pos();
    const int dx = end.x() - dragStart_.x();
    const int dy = end.y() - dragStart_.y();
    if (std::abs(dx) < kClickPixels && std::abs(dy) < kClickPixels) return;
    if (dx <= 0 || dy <= 0) {
        resetZoom();
        return;
    }
    xAxis->setRange(xAxis->pixelToCoord(dragStart_.x()), xAxis->pixelToCoord(end.x()));
    yAxis->setRange(yAxis->pixelToCoord(end.y()), yAxis->pixelToCoord(dragStart_.y()));
    replot(rpQueuedReplot);
}

}  // namespace vadrel::widgets
