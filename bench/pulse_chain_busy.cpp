// SPDX-License-Identifier: GPL-3.0-or-later
// The pulse chain on a machine whose every core is busy: the benchmark starts one spinning
// process more than it may use cores, runs the chain (simulated tube -> watcher -> report ->
// log and chart, "Log" checked, 1 s intervals) and ends them. Prints
//   pulse_chain_busy rate_hz=R seconds=S busy=B produced=P counted=C backlog_max_ms=A
//   shown=L tick_error_max_pct=E ticks=T tick_late_max_ms=D stamp_late_max_ms=K rtprio=Q
//   report_cost_us=U user_s=X sys_s=Y
// counted is taken 1 s after the tube stopped; backlog_max_ms is the largest age of the oldest
// change of a batch when the window took it; tick_error_max_pct the largest distance of a full
// interval's count from the tube's regular rate, tick_late_max_ms the largest distance of a
// tick's line from start + n s, stamp_late_max_ms how late the tube's thread (the port's
// interrupt) stamped an edge after it was due; rtprio the real-time priority the process may
// take (RLIMIT_RTPRIO). --busy N sets the number of spinners (0: none); --rtprio N sets that
// limit first, where the process may.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acquisition/run_observer.h"
#include "app/main_window.h"
#include "serial/simulated_tube.h"
#include "support/bench_window.h"

namespace bench = vadrel::bench;

namespace {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    return CPU_COUNT(&set);
}

// Processes that only spin, at the normal priority, until killed; they die with the benchmark.
class Spinners {
  public:
    explicit Spinners(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // Normal threads, also when the benchmark runs at a real-time priority (chrt).
                const sched_param normal{};
                sched_setscheduler(0, SCHED_OTHER, &normal);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// Each tick's pulses, and when it was shown.
struct TickCounts : vadrel::acquisition::RunObserver {
    std::vector<int32_t> pulses;
    std::vector<std::chrono::steady_clock::time_point> shown;
    void measurementReset() override {
        pulses.clear();
        shown.clear();
    }
    void tickReported(const vadrel::acquisition::TickReport& report) override {
        pulses.push_back(report.pulses);
        shown.push_back(std::chrono::steady_clock::now());
    }
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    double rateHz = 10000, runSeconds = 30;
    int busy = usableCores() + 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) rateHz = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) runSeconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--busy") && i + 1 < argc) busy = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--rtprio") && i + 1 < argc) {
            const auto wanted = static_cast<rlim_t>(std::atoi(argv[++i]));
            const rlimit limit{wanted, wanted};
            if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) std::perror("--rtprio");
        }
    }
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    // Before Qt starts any thread, so the spinners are plain copies of a small process.
    Spinners spinners(busy);
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);

    std::shared_ptr<vadrel::serial::SimulatedTube> tube;
    bench::openPortsOnRegularTube(rateHz, tube);
    vadrel::app::TForm1 form(bench::windowOptions("pulse_chain_busy"));
    form.eIntervall->setText("1000");
    form.FormCreate();
    vadrel::serial::EscapeCommFunction(tube, vadrel::serial::LineCommand::CLRRTS);
    form.cLog->setChecked(true);
    form.show();
    TickCounts ticks;
    vadrel::Attachment ticksAttached = form.run().attach(ticks);
    auto& shared = form.runContext().values;

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double windowCpu0 = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    form.bLogCtl->click();
    const auto started = std::chrono::steady_clock::now();
    form.run().takeMaxReportBacklog();
    bench::runFor(runSeconds);
    form.cRTS->setChecked(false);  // the tube stops; what it produced must be counted within 1 s
    const auto watched = [&] { return bench::pulsesWatched(*tube); };
    bench::runUntil(
        [&] {
            return static_cast<uint64_t>(shared.pulseCount.load()) >= watched() &&
                   form.Memo1->count() - ticks.pulses.size() >= watched();
        },
        1);
    const int counted = shared.pulseCount.load();
    const std::size_t lines = form.Memo1->count();
    const double backlogMs = static_cast<double>(form.run().takeMaxReportBacklog()) / 1e6;
    const double windowCpu = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowCpu0;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    form.bLogCtl->click();
    ticksAttached.reset();

    // The intervals that the tube was on for from start to end.
    const std::size_t full =
        std::min(ticks.pulses.size(), static_cast<std::size_t>(std::max(0.0, runSeconds - 1)));
    double tickErrorPct = 0, tickLateMs = 0;
    for (std::size_t i = 0; i < full; ++i) {
        tickErrorPct = std::max(tickErrorPct, 100.0 * std::abs(ticks.pulses[i] - rateHz) / rateHz);
        const auto due = started + std::chrono::seconds(i + 1);
        tickLateMs = std::max(
            tickLateMs,
            std::abs(std::chrono::duration<double, std::milli>(ticks.shown[i] - due).count()));
    }
    const uint64_t produced = watched();
    const double stampLateMs = static_cast<double>(tube->lagStats().maxNs) / 1e6;
    // Pulses shown: every pulse has its line besides the tick lines.
    const std::size_t pulseLines = lines - ticks.pulses.size();
    std::printf(
        "pulse_chain_busy rate_hz=%.0f seconds=%.0f busy=%d produced=%llu counted=%d "
        "shown=%zu backlog_max_ms=%.3f tick_error_max_pct=%.3f ticks=%zu tick_late_max_ms=%.3f "
        "stamp_late_max_ms=%.3f rtprio=%llu report_cost_us=%.2f user_s=%.1f sys_s=%.1f\n",
        rateHz, runSeconds, busy, static_cast<unsigned long long>(produced), counted, pulseLines,
        backlogMs, tickErrorPct, full, tickLateMs, stampLateMs,
        static_cast<unsigned long long>(rtprio.rlim_cur),
        1e6 * windowCpu / std::max<double>(1, 2.0 * counted),
        seconds(after.ru_utime) - seconds(before.ru_utime),
        seconds(after.ru_stime) - seconds(before.ru_stime));
    form.close();
    return 0;
}
