// CPU time of the serial worker thread alone, in percent of one core, while nothing happens on
// the line: no port open, a port open and silent, and a port that hung up under it (the pty's
// master closed, as when a USB adapter is pulled). The worker must wait in the OS in all three,
// never spin.
//
// The real window starts the worker; the worker is a thin subclass that only records its own
// thread, so its CPU clock can be read from the UI thread (pthread_getcpuclockid). The UI thread
// runs its event loop throughout, as in the program, so the worker's hand-offs are served.
//
// Output: "name value unit" lines. Seconds per state from argv[1] or TOLV_BENCH_SECONDS
// (default 10).
#include <pthread.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "ui/fMain.h"

namespace {

class ProbedWorker : public tolv::TThreadSer {
  public:
    using TThreadSer::TThreadSer;

    std::atomic<bool> started{false};
    pthread_t thread{};

  protected:
    void run() override {
        thread = pthread_self();
        started.store(true, std::memory_order_release);
        TThreadSer::run();
    }
};

double threadCpuSeconds(pthread_t thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ownCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Worker CPU over `seconds` of the UI thread serving events, printed as `name`; also the pass
// rate, which tells a worker that waits (about 100 passes a second) from one that spins.
bool measure(const char* name, ProbedWorker& worker, double seconds) {
    harness::serveFor(200);  // let the state settle
    QElapsedTimer wall;
    const double cpuBefore = threadCpuSeconds(worker.thread);
    const double uiBefore = ownCpuSeconds();
    const std::uint64_t passesBefore = worker.passes();
    wall.start();
    harness::serveFor(static_cast<int>(seconds * 1000));
    const double cpuAfter = threadCpuSeconds(worker.thread);
    const double uiAfter = ownCpuSeconds();
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const std::uint64_t passes = worker.passes() - passesBefore;
    if (cpuBefore < 0 || cpuAfter < 0) {
        std::fprintf(stderr, "%s: cannot read the worker's CPU clock\n", name);
        return false;
    }
    std::printf("worker_cpu_%s %.3f %%\n", name, 100.0 * (cpuAfter - cpuBefore) / elapsed);
    std::printf("worker_passes_%s %.1f /s\n", name, static_cast<double>(passes) / elapsed);
    std::printf("ui_thread_cpu_%s %.3f %%\n", name, 100.0 * (uiAfter - uiBefore) / elapsed);
    std::fflush(stdout);
    return true;
}

// The floor: a bare thread that only sleeps 10 ms at a time, 100 wake-ups a second like the
// worker. What this costs on the machine at hand, the worker cannot undercut with its pace.
void measureSleepReference(double seconds) {
    std::atomic<bool> stop{false};
    std::thread sleeper([&stop] {
        const timespec tenMs{0, 10'000'000};
        while (!stop.load(std::memory_order_relaxed))
            clock_nanosleep(CLOCK_MONOTONIC, 0, &tenMs, nullptr);
    });
    const pthread_t thread = sleeper.native_handle();
    harness::serveFor(200);
    QElapsedTimer wall;
    const double before = threadCpuSeconds(thread);
    wall.start();
    harness::serveFor(static_cast<int>(seconds * 1000));
    const double after = threadCpuSeconds(thread);
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    stop = true;
    sleeper.join();
    std::printf("reference_sleep_10ms_loop_cpu %.3f %%\n", 100.0 * (after - before) / elapsed);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const double seconds = harness::numberArg(argc, argv, "TOLV_BENCH_SECONDS", 10);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    harness::TempDir dir;
    ProbedWorker* worker = nullptr;
    tolv::TfrmMainEnv env;
    env.exePath = dir.file("tolvaroch");
    env.listPorts = [] { return std::vector<std::string>{}; };
    env.screenSize = QSize(1920, 1080);
    env.createWorker = [&worker](std::shared_ptr<tolv::SerialLink> link) {
        worker = new ProbedWorker(std::move(link));
        return worker;
    };
    auto w = std::make_unique<tolv::TfrmMain>(env);
    w->show();
    if (!harness::waitUntil(
            [&] { return worker && worker->started.load(std::memory_order_acquire); }, 5000)) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }

    bool ok = measure("no_port", *worker, seconds);

    devsim::PtyPair pty;
    w->FPort = pty.slavePath();
    w->spProgClick();
    w->tmr->stop();  // no requests: the line stays silent
    if (w->link()->Ser.handle() == tolv::SerialPort::kInvalidHandle) {
        std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
        return 1;
    }
    ok = measure("idle_open", *worker, seconds) && ok;

    pty.hangUp();
    if (!harness::waitUntil([&] { return w->link()->Ser.brokenPort(); }, 5000)) {
        std::fprintf(stderr, "the hang-up was not noticed\n");
        return 1;
    }
    ok = measure("hungup", *worker, seconds) && ok;

    w->FormDestroy();
    measureSleepReference(seconds);
    return ok ? 0 : 1;
}
