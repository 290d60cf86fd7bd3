// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the chart with 100,000 bars at its designed size (1118x499), offscreen. Each
// sample grows the newest bar and calls replot(rpImmediateRefresh) on the shown widget: the
// layers are drawn into their buffers and the widget is repainted from them at once.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/widgets/bar_chart.h"
#include "app/widgets/bar_plottable.h"

namespace {

using vadrel::widgets::BarChart;

double medianReplotMs(BarChart& chart, int samples) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        const std::size_t last = chart.count() - 1;
        chart.setY(last, chart.y(last) + 0.01);
        const auto start = std::chrono::steady_clock::now();
        chart.replot(QCustomPlot::rpImmediateRefresh);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    constexpr int bars = 100000;
    constexpr double intervalDays = 21500.0 / 86400000.0;

    BarChart chart;
    chart.resize(1118, 499);
    chart.setDateTimeX(true);
    chart.setDateTimeFormat("hh:mm");
    // A background run: a few pulses per interval, 0.01 each.
    unsigned seed = 12345;
    for (int i = 0; i < bars; ++i) {
        seed = seed * 1103515245u + 12345u;
        chart.add(i * intervalDays, 0.01 * ((seed >> 16) % 18));
    }
    chart.show();
    QApplication::processEvents();
    chart.replot(QCustomPlot::rpImmediateRefresh);

    std::printf("chart_replot bars=%d ms=%.2f\n", bars, medianReplotMs(chart, 20));
    // The same bars drawn one rectangle each, as QCPBars draws them: the cost per-column saves.
    chart.bars()->setPerColumnDrawing(false);
    std::printf("chart_replot_rects bars=%d ms=%.2f\n", bars, medianReplotMs(chart, 5));
    std::fflush(stdout);
    return 0;
}
