// SPDX-License-Identifier: GPL-3.0-or-later
// One line of 100,000,000 bytes in the log view, as a data file of a single line puts it there:
// how long setting the text takes, then a paint of the view and a click into the line (median of
// 11 each).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/widgets/log_view.h"

namespace {

using vadrel::widgets::LogView;

constexpr std::size_t kBytes = 100'000'000;
constexpr int kRounds = 11;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    QApplication application(argc, argv);
    LogView view;
    view.resize(545, 233);
    view.show();
    QApplication::processEvents();

    std::string text;
    text.reserve(kBytes);
    while (text.size() < kBytes) text += "0,12 14:02:11 ";
    text.resize(kBytes);

    QElapsedTimer timer;
    timer.start();
    view.setText(text);
    QApplication::processEvents();
    const double loadMs = msSince(timer);

    std::vector<double> paints, clicks;
    for (int round = 0; round < kRounds; ++round) {
        timer.restart();
        view.viewport()->repaint();
        paints.push_back(msSince(timer));

        const QPointF at(100 + round, 5);
        timer.restart();
        QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &release);
        view.viewport()->repaint();
        clicks.push_back(msSince(timer));
    }
    std::printf("log_long_line bytes=%zu load_ms=%.1f paint_ms=%.2f click_ms=%.2f\n", kBytes,
                loadMs, median(paints), median(clicks));
    return 0;
}
