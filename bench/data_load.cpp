// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and charting a data file of 1,000,000 values through the window's own handler, against
// numpy.loadtxt (Debian's python3-numpy, hence /usr/bin/python3) parsing the same file, and saving
// a log of 1,000,000 lines. Prints
//   data_load values=N ms=T numpy_ms=U ratio=T/U
//   log_save lines=N ms=T
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <random>

#include "app/main_window.h"
#include "files/data_file.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"

namespace bench = vadrel::bench;

namespace {

double numpyMilliseconds(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys,time,numpy; t=time.perf_counter(); "
        "v=numpy.loadtxt(sys.argv[1], skiprows=1); "
        "print((time.perf_counter()-t)*1000, len(v))\" '" +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double ms = -1;
    long count = 0;
    if (std::fscanf(pipe, "%lf %ld", &ms, &count) != 2) ms = -1;
    pclose(pipe);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    constexpr int kValues = 1'000'000;

    QTemporaryDir dir;
    const std::string path = dir.filePath("values.txt").toStdString();
    {
        std::ofstream out(path, std::ios::binary);
        out << "[DATA]\r\n";
        std::mt19937 random(1);
        std::uniform_int_distribution<int> value(0, 99999);
        char line[32];
        for (int i = 0; i < kValues; ++i) {
            const int n = std::snprintf(line, sizeof line, "0.%05d\r\n", value(random));
            out.write(line, n);
        }
    }

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnTube(vadrel::serial::SimOptions{}, tube);
    vadrel::app::TForm1 form(bench::windowOptions("data_load"));
    form.FormCreate();
    form.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    if (getenv("DATA_LOAD_STEPS")) {
        timer.start();
        std::string text = vadrel::files::readDataFileText(path);
        std::printf("read %.1f\n", timer.nsecsElapsed() / 1e6);
        timer.restart();
        form.Memo1->setText(text);
        std::printf("settext %.1f\n", timer.nsecsElapsed() / 1e6);
        timer.restart();
        vadrel::files::scanAndChartData(*form.Memo1, *form.Chart1);
        std::printf("scan %.1f\n", timer.nsecsElapsed() / 1e6);
        timer.restart();
        form.Chart1->replot();
        std::printf("replot %.1f\n", timer.nsecsElapsed() / 1e6);
        timer.restart();
    }
    timer.start();
    form.fileMenu().Loaddata(path);
    form.Chart1->replot();
    const double loadMs = timer.nsecsElapsed() / 1e6;
    const double numpyMs = numpyMilliseconds(path);
    std::printf("data_load values=%zu ms=%.1f numpy_ms=%.1f ratio=%.3f\n", form.Chart1->count(),
                loadMs, numpyMs, numpyMs > 0 ? loadMs / numpyMs : -1.0);

    form.Memo1->clear();
    for (int i = 1; i <= kValues; ++i) form.Memo1->add(std::to_string(i) + " 0.0123456789");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    timer.restart();
    form.Speichern1->trigger();
    const double saveMs = timer.nsecsElapsed() / 1e6;
    QDir::setCurrent(previous);
    std::printf("log_save lines=%zu ms=%.1f\n", form.Memo1->count(), saveMs);
    return 0;
}
