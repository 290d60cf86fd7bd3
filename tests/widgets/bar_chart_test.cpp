// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/bar_chart.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "app/widgets/bar_plottable.h"
#include "platform/errors.h"

namespace {

using vadrel::widgets::BarChart;
using vadrel::widgets::BarPlottable;

// ---- points ----

struct Insertion {
    const char* name;
    std::vector<double> xs;            // added in this order, Y = the position in the list
    std::vector<std::size_t> indices;  // what add() returned for each
    std::vector<double> expectedXs;    // the series afterwards
    std::vector<double> expectedYs;
};

class BarChartInsertion : public testing::TestWithParam<Insertion> {};

TEST_P(BarChartInsertion, KeepsAscendingXAndInsertsBehindEqualX) {
    const Insertion& c = GetParam();
    BarChart chart;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < c.xs.size(); ++i)
        indices.push_back(chart.add(c.xs[i], static_cast<double>(i)));
    EXPECT_EQ(indices, c.indices);
    ASSERT_EQ(chart.count(), c.expectedXs.size());
    for (std::size_t i = 0; i < chart.count(); ++i) {
        EXPECT_EQ(chart.x(i), c.expectedXs[i]) << "point " << i;
        EXPECT_EQ(chart.y(i), c.expectedYs[i]) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BarChartInsertion,
    testing::Values(Insertion{"Append", {1, 2, 3}, {0, 1, 2}, {1, 2, 3}, {0, 1, 2}},
                    Insertion{"EqualToLastAppends", {1, 1, 1}, {0, 1, 2}, {1, 1, 1}, {0, 1, 2}},
                    Insertion{
                        "BehindEqualX", {1, 3, 1, 1}, {0, 1, 1, 2}, {1, 1, 1, 3}, {0, 2, 3, 1}},
                    Insertion{"AtTheFront",
                              {0.5, 0.6, 0.01, 0.02},
                              {0, 1, 0, 1},
                              {0.01, 0.02, 0.5, 0.6},
                              {2, 3, 0, 1}}),
    [](const testing::TestParamInfo<Insertion>& info) { return info.param.name; });

TEST(BarChart, AddYUsesTheNumberOfPointsAsX) {
    BarChart chart;
    EXPECT_EQ(chart.addY(0.12), 0u);
    EXPECT_EQ(chart.addY(0.15), 1u);
    EXPECT_EQ(chart.x(1), 1.0);
    EXPECT_EQ(chart.y(1), 0.15);
}

TEST(BarChart, BatchesAndOwnKeysGiveWhatAddingOneByOneGives) {
    // Keys that equal the index are not stored until a point breaks the pattern; any mix of
    // addY, appendY, add and clear must still give the points of the insertion rule, -0.0 too.
    std::vector<std::pair<double, double>> expected;
    const auto addExpected = [&](double x, double y) {
        auto at = expected.end();
        if (!expected.empty() && x < expected.back().first)
            at = std::upper_bound(expected.begin(), expected.end(), x,
                                  [](double k, const auto& point) { return k < point.first; });
        expected.insert(at, {x, y});
    };
    BarChart chart;
    chart.add(-0.0, -1);  // not the index 0, bit for bit
    addExpected(-0.0, -1);
    EXPECT_TRUE(std::signbit(chart.x(0)));
    std::mt19937 random(5);
    for (int step = 0; step < 3000; ++step) {
        const double y = static_cast<double>(step);
        const auto n = static_cast<double>(expected.size());
        switch (random() % 9) {
            case 0:
                if (random() % 8 == 0) {
                    chart.clear();
                    expected.clear();
                }
                break;
            case 1:
            case 2: {
                std::vector<double> batch(random() % 6, y);
                chart.appendY(batch);
                for (double v : batch) addExpected(static_cast<double>(expected.size()), v);
                break;
            }
            case 3: {
                const double xs[] = {n,    n - 0.5, n + 3,
                                     -0.0, 0.0,     expected.empty() ? 1 : expected.back().first};
                const double x = xs[random() % std::size(xs)];
                chart.add(x, y);
                addExpected(x, y);
                break;
            }
            default:
                chart.addY(y);
                addExpected(n, y);
        }
        ASSERT_EQ(chart.count(), expected.size()) << "step " << step;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint64_t>(chart.x(i)), std::bit_cast<uint64_t>(expected[i].first))
            << "x of point " << i;
        ASSERT_EQ(chart.y(i), expected[i].second) << "y of point " << i;
    }
}

TEST(BarChart, BadIndexThrowsListIndexErrorWithTheSignedIndex) {
    BarChart chart;
    chart.add(1, 2);
    const auto text = [&](auto call) {
        try {
            call();
        } catch (const vadrel::ListIndexError& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(text([&] { chart.y(1); }), "List index out of bounds (1)");
    EXPECT_EQ(text([&] { chart.y(static_cast<std::size_t>(-1)); }),
              "List index out of bounds (-1)");
    EXPECT_EQ(text([&] { chart.setY(5, 0); }), "List index out of bounds (5)");
    EXPECT_EQ(text([&] { chart.x(1); }), "List index out of bounds (1)");
    EXPECT_EQ(chart.y(0), 2.0);
}

TEST(BarChart, SetYChangesOnePointAndTheValueRangeFollows) {
    BarChart chart;
    for (double v : {0.02, 0.05, 0.01}) chart.addY(v);
    chart.setY(1, chart.y(1) + 0.01);
    EXPECT_DOUBLE_EQ(chart.y(1), 0.06);
    EXPECT_DOUBLE_EQ(chart.autoValueRange().upper, 0.06);
    // Lowering the highest bar must shrink the range, not keep the old top.
    chart.setY(1, 0.03);
    EXPECT_DOUBLE_EQ(chart.autoValueRange().upper, 0.03);
    chart.setY(2, -0.04);
    EXPECT_DOUBLE_EQ(chart.autoValueRange().lower, -0.04);
    chart.setY(2, 0.0);
    EXPECT_DOUBLE_EQ(chart.autoValueRange().lower, 0.0);
}

TEST(BarChart, ClearEmptiesAndBumpsTheGeneration) {
    BarChart chart;
    chart.addY(1);
    const uint64_t before = chart.generation();
    chart.clear();
    EXPECT_EQ(chart.count(), 0u);
    EXPECT_EQ(chart.generation(), before + 1);
    chart.clear();
    EXPECT_EQ(chart.generation(), before + 2);
    EXPECT_THROW(chart.y(0), vadrel::ListIndexError);
    EXPECT_EQ(chart.add(3, 1), 0u);
}

// ---- automatic ranges ----

struct RangeCase {
    const char* name;
    std::vector<double> xs, ys;
    QCPRange key, value;
};

class BarChartAutoRange : public testing::TestWithParam<RangeCase> {};

TEST_P(BarChartAutoRange, OutermostBarsOneWidthInsideAndValuesFromZero) {
    const RangeCase& c = GetParam();
    BarChart chart;
    for (std::size_t i = 0; i < c.xs.size(); ++i) chart.add(c.xs[i], c.ys[i]);
    EXPECT_NEAR(chart.autoKeyRange().lower, c.key.lower, 1e-12);
    EXPECT_NEAR(chart.autoKeyRange().upper, c.key.upper, 1e-12);
    EXPECT_NEAR(chart.autoValueRange().lower, c.value.lower, 1e-12);
    EXPECT_NEAR(chart.autoValueRange().upper, c.value.upper, 1e-12);
}

// Width 0.7 of the spacing; the range reaches a half width plus a whole width beyond the keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarChartAutoRange,
    testing::Values(
        RangeCase{"Positive", {0, 1, 2, 3}, {0.1, 0.4, 0.2, 0.3}, {-1.05, 4.05}, {0, 0.4}},
        RangeCase{"Negative", {10, 20}, {-2, -1}, {-0.5, 30.5}, {-2, 0}},
        RangeCase{"Mixed", {0, 2}, {-1, 3}, {-2.1, 4.1}, {-1, 3}},
        RangeCase{"AllZero", {5, 6}, {0, 0}, {3.95, 7.05}, {0, 1}},
        RangeCase{"OnePoint", {0.5}, {0.02}, {-0.55, 1.55}, {0, 0.02}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// ---- bars of their own widths ----

// A reopened recording's bars are as wide as their intervals, whether each bar is a rectangle
// of its own or many share a pixel column.
TEST(BarChart, BarsOfTheirOwnWidthsAreDrawnThatWide) {
    const QRgb red = qRgb(255, 0, 0);
    // The red run through `key` in the row at value `level`, in pixels.
    const auto redRun = [&](const BarChart& chart, const QImage& image, double key, double level) {
        const int y = static_cast<int>(std::lround(chart.yAxis->coordToPixel(level)));
        int x = static_cast<int>(std::lround(chart.xAxis->coordToPixel(key)));
        while (x > 0 && image.pixel(x - 1, y) == red) --x;
        int run = 0;
        while (x + run < image.width() && image.pixel(x + run, y) == red) ++run;
        return run;
    };
    {
        BarChart chart;
        chart.resize(400, 300);
        for (double key : {1.0, 2.0, 3.0}) chart.add(key, 1);
        chart.setBarWidth(0.8);
        const double widths[] = {0.8, 0.2, 0.8};
        chart.setBarWidths(widths);
        chart.resetZoom();
        const QImage image =
            chart.toPixmap(400, 300).toImage().convertToFormat(QImage::Format_RGB32);
        const int wide = redRun(chart, image, 1, 0.5), narrow = redRun(chart, image, 2, 0.5);
        EXPECT_GT(wide, 20);
        EXPECT_NEAR(narrow, wide / 4.0, 3);
    }
    {
        BarChart chart;
        chart.resize(400, 300);
        for (int i = 0; i < 4000; ++i) chart.add(i, i == 2000 ? 2 : 1);
        chart.setBarWidth(0.5);  // a tenth of a pixel
        std::vector<double> widths(4000, 0.5);
        widths[2000] = 400;
        chart.setBarWidths(widths);
        chart.resetZoom();
        const QImage image =
            chart.toPixmap(400, 300).toImage().convertToFormat(QImage::Format_RGB32);
        const double pixelsPerKey = chart.xAxis->coordToPixel(1) - chart.xAxis->coordToPixel(0);
        EXPECT_NEAR(redRun(chart, image, 2000, 1.5), 400 * pixelsPerKey, 3);
    }
}

// ---- values the axes cannot span ----

// The axes refuse ranges beyond 1e250. Such values are charted at the limit, with a mark where
// a bar is cut, and never silently dropped.
TEST(BarChart, ValuesBeyondWhatTheAxesSpanAreChartedCutAndMarked) {
    BarChart chart;
    chart.resize(400, 300);
    for (double y : {1.0, 1e300, 5e248, -1e260}) chart.addY(y);
    chart.resetZoom();  // the ranges that a replot would take
    const QImage image = chart.toPixmap(400, 300).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(chart.yAxis->range().upper, 1e249) << "the value axis does not fit the bars";
    EXPECT_LE(chart.yAxis->range().lower, -1e249);
    const QRect area = chart.axisRect()->rect();
    // Pixels of the colour in the bar's middle column, from row `from` to row `to`.
    const auto columnHas = [&](double key, QRgb colour, int from = -1, int to = -1) {
        const int x = static_cast<int>(std::lround(chart.xAxis->coordToPixel(key)));
        int found = 0;
        for (int y = from < 0 ? area.top() : from; y <= (to < 0 ? area.bottom() : to); ++y)
            found += image.pixel(x, y) == colour;
        return found;
    };
    const QRgb blue = qRgb(0, 0, 255), red = qRgb(255, 0, 0);
    for (double key : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(key);
        EXPECT_GT(columnHas(key, red), area.height() / 8) << "the bar is not drawn";
    }
    EXPECT_GT(columnHas(1, blue, area.top(), area.top() + 15), 0) << "no mark at the cut end";
    EXPECT_GT(columnHas(3, blue, area.bottom() - 15, area.bottom()), 0)
        << "no mark at the cut end below 0";
    EXPECT_EQ(columnHas(2, blue), 0) << "a bar within the limit is marked";
}

// ---- drawing ----

// A plot with our bars and QCPBars on the same axes and data, to render one or the other.
class BarDrawing : public testing::Test {
  protected:
    BarDrawing() {
        // Hidden, so the size reaches the layout through the viewport.
        plot.resize(360, 220);
        plot.setViewport(plot.rect());
        // Only bars on the image: no axis line or grid may pass for bar ink.
        for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) axis->setVisible(false);
        ours = new BarPlottable(plot.xAxis, plot.yAxis);
        reference = new QCPBars(plot.xAxis, plot.yAxis);
        QPen pen(Qt::black, 1);
        pen.setCosmetic(true);
        for (QCPAbstractPlottable* p : {static_cast<QCPAbstractPlottable*>(ours),
                                        static_cast<QCPAbstractPlottable*>(reference)}) {
            p->setPen(pen);
            p->setBrush(Qt::red);
            p->setAntialiased(false);
            p->setAntialiasedFill(false);
        }
        reference->setWidthType(QCPBars::wtPlotCoords);
    }

    void setBars(const std::vector<double>& keys, const std::vector<double>& values, double width) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ours->add(keys[i], values[i]);
            reference->addData(keys[i], values[i]);
        }
        ours->setWidth(width);
        reference->setWidth(width);
    }

    QImage render(bool useOurs) {
        ours->setVisible(useOurs);
        reference->setVisible(!useOurs);
        return plot.toPixmap(plot.width(), plot.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Topmost and bottommost row of bar ink in each column of the axis rect (-1 when none).
    static std::vector<std::pair<int, int>> inkPerColumn(const QImage& image, const QRect& area) {
        std::vector<std::pair<int, int>> result;
        for (int x = area.left(); x <= area.right(); ++x) {
            int top = -1, bottom = -1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                const QRgb c = image.pixel(x, y);
                if (c == qRgb(0, 0, 0) || c == qRgb(255, 0, 0)) {
                    if (top < 0) top = y;
                    bottom = y;
                }
            }
            result.emplace_back(top, bottom);
        }
        return result;
    }

    QCustomPlot plot;
    BarPlottable* ours;
    QCPBars* reference;
};

TEST_F(BarDrawing, OrdinaryCountsLookExactlyLikeQCPBars) {
    std::vector<double> keys, values;
    for (int i = 0; i < 24; ++i) {
        keys.push_back(i);
        values.push_back(((i * 7) % 11 - 3) * 0.013);  // negative, zero and positive bars
    }
    setBars(keys, values, 0.7);
    plot.xAxis->setRange(-1.3, 25.1);
    plot.yAxis->setRange(-0.05, 0.1);
    const QImage plain = render(false);
    const QImage perColumn = render(true);
    EXPECT_TRUE(plain == perColumn);

    // Zoomed in so that only some bars are visible, partly cut at the edges.
    plot.xAxis->setRange(5.2, 11.6);
    EXPECT_TRUE(render(false) == render(true));
}

TEST_F(BarDrawing, BarsNarrowerThanAPixelMatchThePlainDrawingPerColumn) {
    // Keys that equal the index are not stored, others are: both must draw alike.
    for (const double shift : {0.0, 0.37}) {
        SCOPED_TRACE(shift);
        ours->clear();
        reference->data()->clear();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> height(-0.3, 1.0);
        std::vector<double> keys, values;
        for (int i = 0; i < 3000; ++i) {
            keys.push_back(i + shift);
            values.push_back(i % 50 == 0 ? 0.0 : height(rng));
        }
        setBars(keys, values, 0.7);
        plot.xAxis->setRange(-100, 3100);
        plot.yAxis->setRange(-0.4, 1.1);
        plot.replot();
        const QRect area = plot.axisRect()->rect();
        ASSERT_LT(0.7 * area.width() / 3200.0, 1.0) << "the case must be below a pixel per bar";

        const auto plain = inkPerColumn(render(false), area);
        const auto perColumn = inkPerColumn(render(true), area);
        // The aliased stroker now and then sets a pixel of a bar's outline in a neighbouring
        // column of a bar that is not drawn; so one pixel of difference is allowed at the ends
        // of a few columns. A shifted column, a lost maximum or lost negative bars show in most
        // columns.
        std::size_t exact = 0;
        for (std::size_t c = 0; c < plain.size(); ++c) {
            ASSERT_EQ(plain[c].first < 0, perColumn[c].first < 0) << "ink in column " << c;
            EXPECT_NEAR(plain[c].first, perColumn[c].first, 1) << "top of column " << c;
            EXPECT_NEAR(plain[c].second, perColumn[c].second, 1) << "bottom of column " << c;
            exact += plain[c] == perColumn[c];
        }
        EXPECT_GE(exact, plain.size() * 97 / 100);
    }
}

// ---- axis labels ----

struct LabelCase {
    const char* name;
    bool dateTime;
    const char* format;
    double tick;
    QCPRange range;
    const char* label;
    bool timeKeys = false;  // a bar at a time instead of at index 0
    double laterKey = 0;    // with timeKeys: a second bar at this time, if not 0
};

class BarChartLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(BarChartLabels, BottomAxisShowsDateTimeOrNumbers) {
    const LabelCase& c = GetParam();
    BarChart chart;
    chart.setLocale(QLocale::c());
    chart.resize(1118, 499);
    if (c.timeKeys) {
        chart.add(c.tick, 0.1);
        if (c.laterKey != 0) chart.add(c.laterKey, 0.1);
    } else
        chart.addY(0.1);
    chart.setDateTimeX(c.dateTime);
    chart.setDateTimeFormat(c.format);
    chart.xAxis->setRange(c.range);
    chart.replot();
    const QVector<double> ticks = chart.xAxis->tickVector();
    const QVector<QString> labels = chart.xAxis->tickVectorLabels();
    QString found;
    for (int i = 0; i < ticks.size(); ++i)
        if (std::abs(ticks[i] - c.tick) < 1e-9) found = labels[i];
    EXPECT_EQ(found.toStdString(), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BarChartLabels,
    testing::Values(
        LabelCase{"HoursMinutes", true, "hh:mm", 1.5, {1.3, 1.7}, "12:00"},
        LabelCase{"Seconds", true, "hh:mm:ss", 0.5 + 30.0 / 86400, {0.4999, 0.5006}, "12:00:30"},
        // Loaded data after a run: the indices read as midnights.
        LabelCase{"IndicesAsMidnights", true, "hh:mm:ss", 2, {-1, 5}, "00:00:00"},
        LabelCase{"DateInFormat",
                  true,
                  "yyyy-MM-dd hh:mm",
                  45000.25,
                  {44999.5, 45001},
                  "2023-03-15 06:00"},
        LabelCase{"Numbers", false, "hh:mm", 1.5, {1.3, 1.7}, "1.5"},
        // A run's bars: beyond a day in view the labels carry the date, within a day not.
        LabelCase{"DateBeyondADay",
                  true,
                  "hh:mm",
                  45000.5,
                  {44999.5, 45001.6},
                  "15.03. 12:00",
                  true,
                  45001.55},
        LabelCase{"NoDateWithinADay", true, "hh:mm", 45000.5, {45000.1, 45000.9}, "12:00", true},
        // A run shorter than a day keeps its times where the view is wider than a day (the
        // first interval's single bar is a day wide, so its automatic view spans two).
        LabelCase{"NoDateForARunShorterThanADay",
                  true,
                  "hh:mm",
                  45000.5,
                  {44999.5, 45001.6},
                  "12:00",
                  true,
                  45000.6}),
    [](const testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

// A view over years, or over a new year's eve, says the year in its labels.
TEST(BarChart, DateLabelsSayTheYearWhereTheViewSpansMoreThanOne) {
    const struct {
        QCPRange range;
        const char* label;  // every label matches
    } cases[] = {{{44800, 45600}, R"(\d\d\.\d\d\.\d{4})"},
                 {{45290.8, 45292.3}, R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)"}};
    for (const auto& c : cases) {
        BarChart chart;
        chart.setLocale(QLocale::c());
        chart.resize(1118, 499);
        chart.add(c.range.lower + 0.1, 0.1);
        chart.add(c.range.upper - 0.1, 0.1);
        chart.setDateTimeX(true);
        chart.setDateTimeFormat("hh:mm");
        chart.xAxis->setRange(c.range);
        chart.replot();
        const QVector<QString> labels = chart.xAxis->tickVectorLabels();
        ASSERT_FALSE(labels.isEmpty());
        for (const QString& label : labels)
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^") + c.label + "$").match(label).hasMatch())
                << label.toStdString();
    }
}

TEST(BarChart, EmptyFormatUsesTheLocaleShortDateTimeFormat) {
    BarChart chart;
    chart.setLocale(QLocale(QLocale::German, QLocale::Germany));
    chart.resize(1118, 499);
    chart.setDateTimeX(true);
    EXPECT_EQ(chart.dateTimeFormat(), "");
    chart.xAxis->setRange(44999.5, 45001);
    chart.replot();
    const QVector<double> ticks = chart.xAxis->tickVector();
    const int i = ticks.indexOf(45000.0);
    ASSERT_GE(i, 0);
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(chart.xAxis->tickVectorLabels()[i],
              de.toString(QDateTime(QDate(2023, 3, 15), QTime(0, 0), Qt::UTC),
                          de.dateTimeFormat(QLocale::ShortFormat)));
}

// ---- replot and mouse ----

class ShownChart : public testing::Test {
  protected:
    ShownChart() {
        chart.resize(800, 400);
        for (int i = 0; i < 100; ++i) chart.addY(0.01 * (i % 10));
        chart.show();
        chart.replot();
        QTest::qWait(60);
        QObject::connect(&chart, &QCustomPlot::afterReplot, [this] { ++replots; });
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint pos) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, pos, chart.mapToGlobal(pos), changed, held, Qt::NoModifier);
        QApplication::sendEvent(&chart, &event);
    }

    void drag(Qt::MouseButton button, QPoint from, QPoint to) {
        mouse(QEvent::MouseButtonPress, button, from);
        mouse(QEvent::MouseMove, button, (from + to) / 2);
        mouse(QEvent::MouseMove, button, to);
        mouse(QEvent::MouseButtonRelease, button, to);
        QApplication::processEvents();
    }

    QPoint inside(double fx, double fy) const {
        const QRect r = chart.axisRect()->rect();
        return QPoint(r.left() + int(fx * r.width()), r.top() + int(fy * r.height()));
    }

    BarChart chart;
    int replots = 0;
};

TEST_F(ShownChart, DataChangesAtOnceButTheReplotIsCoalesced) {
    for (int i = 0; i < 1000; ++i) chart.setY(99, chart.y(99) + 0.01);
    EXPECT_NEAR(chart.y(99), 0.09 + 10.0, 1e-9);
    EXPECT_EQ(replots, 0) << "no replot while the handlers run";
    QTest::qWait(200);
    EXPECT_EQ(replots, 1);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, chart.y(99));
}

// A run as the window makes it: each interval's bar is added at 0 and grows by 0.01 per pulse,
// with the event loop running between pulses so coalesced replots land in the middle of the
// growth. After each interval the screen must show every bar whole: the value axis reaches the
// highest bar, the tallest bar ends on the frame at the top of the plot, and the grown bar's top
// edge stands where its value is.
TEST(BarChartRun, GrowingBarsStayInsideTheValueAxisOnScreen) {
    BarChart chart;
    chart.resize(600, 300);
    chart.setDateTimeX(true);
    chart.show();
    int replots = 0;
    QObject::connect(&chart, &QCustomPlot::afterReplot, [&] { ++replots; });
    const QRgb black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    // Pulses per interval: overtaking the highest bar, below it, equal to it, none.
    const int pulsesPerInterval[] = {6, 14, 3, 14, 17, 0, 9};
    double x = 45000.5;
    for (int pulses : pulsesPerInterval) {
        SCOPED_TRACE(testing::Message() << "interval " << chart.count() << ", " << pulses);
        const std::size_t bar = chart.add(x, 0);
        x += 1.0 / 86400;
        int replotsAtLastChange = replots;
        for (int p = 0; p < pulses; ++p) {
            chart.setY(bar, chart.y(bar) + 0.01);
            replotsAtLastChange = replots;
            QTest::qWait(p % 3 * 20);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return replots > replotsAtLastChange; }, 5000))
            << "no replot after the interval's pulses";
        const QImage screen = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);

        const QCPRange axis = chart.yAxis->range();
        double highest = 0;
        std::size_t tallest = 0;
        for (std::size_t i = 0; i < chart.count(); ++i) {
            EXPECT_LE(chart.y(i), axis.upper) << "bar " << i << " stands above the value axis";
            if (chart.y(i) > highest) highest = chart.y(i), tallest = i;
        }
        EXPECT_DOUBLE_EQ(axis.lower, 0);
        if (highest == 0) continue;
        EXPECT_DOUBLE_EQ(axis.upper, highest) << "the axis does not end at the highest bar";

        const auto column = [&](std::size_t i) {
            return static_cast<int>(std::lround(chart.xAxis->coordToPixel(chart.x(i))));
        };
        const int frame = static_cast<int>(std::lround(chart.yAxis->coordToPixel(axis.upper)));
        EXPECT_EQ(screen.pixel(column(tallest), frame), black);
        EXPECT_EQ(screen.pixel(column(tallest), frame + 1), red) << "the tallest bar is not drawn";
        if (pulses == 0 || chart.y(bar) == highest) continue;
        // The grown bar's first ink below the frame is its black top edge, where its value is.
        const double top = chart.yAxis->coordToPixel(chart.y(bar));
        int ink = frame + 1;
        while (ink < screen.height() && screen.pixel(column(bar), ink) != black &&
               screen.pixel(column(bar), ink) != red)
            ++ink;
        EXPECT_NEAR(ink, top, 1) << "the grown bar's top is not where its value is";
        EXPECT_EQ(screen.pixel(column(bar), ink), black) << "the grown bar has no top edge";
        EXPECT_EQ(screen.pixel(column(bar), ink + 2), red);
    }
}

TEST_F(ShownChart, HiddenChartCatchesUpWhenShown) {
    chart.hide();
    chart.addY(5);
    QTest::qWait(100);
    EXPECT_EQ(replots, 0);
    chart.show();
    QTest::qWait(100);
    EXPECT_EQ(replots, 1);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, 5);
}

TEST_F(ShownChart, DragDownRightZoomsAndNewDataKeepsTheView) {
    const QPoint from = inside(0.25, 0.2), to = inside(0.5, 0.6);
    const double left = chart.xAxis->pixelToCoord(from.x()),
                 right = chart.xAxis->pixelToCoord(to.x());
    const double top = chart.yAxis->pixelToCoord(from.y()),
                 bottom = chart.yAxis->pixelToCoord(to.y());
    drag(Qt::LeftButton, from, to);
    EXPECT_TRUE(chart.isZoomed());
    EXPECT_DOUBLE_EQ(chart.xAxis->range().lower, left);
    EXPECT_DOUBLE_EQ(chart.xAxis->range().upper, right);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, bottom);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, top);

    chart.addY(3);
    chart.replot();
    EXPECT_DOUBLE_EQ(chart.xAxis->range().upper, right);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, top);
}

TEST_F(ShownChart, DragUpLeftResetsAndTheAxesFollowTheDataAgain) {
    drag(Qt::LeftButton, inside(0.2, 0.2), inside(0.6, 0.6));
    ASSERT_TRUE(chart.isZoomed());
    drag(Qt::LeftButton, inside(0.6, 0.6), inside(0.3, 0.3));
    EXPECT_FALSE(chart.isZoomed());
    EXPECT_EQ(chart.xAxis->range(), chart.autoKeyRange());

    chart.addY(3);
    chart.replot();
    EXPECT_EQ(chart.xAxis->range(), chart.autoKeyRange());
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, 3);
}

TEST_F(ShownChart, AClickChangesNothing) {
    drag(Qt::LeftButton, inside(0.5, 0.5), inside(0.5, 0.5) + QPoint(1, 1));
    EXPECT_FALSE(chart.isZoomed());
}

TEST_F(ShownChart, RightDragPansByTheDraggedDistance) {
    const QCPRange before = chart.xAxis->range();
    const double perPixel = before.size() / chart.axisRect()->width();
    drag(Qt::RightButton, inside(0.5, 0.5), inside(0.5, 0.5) + QPoint(-100, 0));
    EXPECT_TRUE(chart.isZoomed());
    EXPECT_NEAR(chart.xAxis->range().lower, before.lower + 100 * perPixel, 1e-9);
    EXPECT_NEAR(chart.xAxis->range().size(), before.size(), 1e-9);
    chart.resetZoom();
    EXPECT_FALSE(chart.isZoomed());
    EXPECT_EQ(chart.xAxis->range(), chart.autoKeyRange());
}

TEST_F(ShownChart, WheelZoomsAroundTheCursor) {
    const QCPRange before = chart.xAxis->range();
    const QPoint at = inside(0.5, 0.5);
    QWheelEvent wheel(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &wheel);
    EXPECT_TRUE(chart.isZoomed());
    EXPECT_LT(chart.xAxis->range().size(), before.size());
}

}  // namespace

// The single bar of a run's first interval (or the new first bar after a reset) sets the view:
// the labels stay times of day, as they are for the rest of a short run.
TEST(BarChart, TheFirstBarOfARunGetsTimeLabels) {
    BarChart chart;
    chart.setLocale(QLocale::c());
    chart.resize(1118, 499);
    chart.setDateTimeX(true);
    chart.setDateTimeFormat("hh:mm:ss");
    chart.add(45000.5 + 10.75 / 86400, 0);
    chart.replot();
    const QVector<QString> labels = chart.xAxis->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels)
        EXPECT_FALSE(label.contains('.')) << "a date in the label " << label.toStdString();
}
