// Start-up and shut-down of the window, as the program does them, repeated:
//   start-up   from constructing the window (settings read, port menu built) until it is shown
//              and its worker runs;
//   shut-down  from closing the window until its destruction returned: worker stopped and
//              waited for, settings saved, port object released. The worker is idle (no port).
// The settings file lives in a scratch folder; the port list is a fixed, made-up one.
//
// Output: "name value unit" lines. Repetitions from argv[1] or TOLV_BENCH_RUNS (default 20).
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/harness/harness.h"
#include "ui/fMain.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

double msSince(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int runs = static_cast<int>(harness::numberArg(argc, argv, "TOLV_BENCH_RUNS", 20));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    harness::TempDir dir;
    tolv::MainWindowEnv env;
    env.exePath = dir.file("tolvaroch");
    env.listPorts = [] { return std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyACM0"}; };
    env.screenSize = QSize(1920, 1080);

    std::vector<double> startup;
    std::vector<double> shutdown;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        auto* w = new tolv::TfrmMain(env);
        w->show();
        if (!harness::spinUntil(
                [w] {
                    return w->isVisible() && WindowProbe(*w).worker() &&
                           WindowProbe(*w).worker()->isRunning();
                },
                5000)) {
            std::fprintf(stderr, "run %d: the window did not come up\n", i);
            return 1;
        }
        startup.push_back(msSince(t));

        // The worker is idle now (no port open), as after an ordinary session.
        QCoreApplication::processEvents();
        QPointer<tolv::SerialWorker> worker = WindowProbe(*w).worker();
        t.restart();
        w->close();
        delete w;
        shutdown.push_back(msSince(t));

        // Let the finished worker delete itself before the next round.
        if (!harness::spinUntil([&worker] { return worker.isNull(); }, 5000)) {
            std::fprintf(stderr, "run %d: the worker did not go away\n", i);
            return 1;
        }
    }

    std::printf("startup_to_shown_first %.2f ms\n", startup.front());
    std::printf("startup_to_shown_median %.2f ms\n", harness::median(startup));
    std::printf("shutdown_idle_worker_median %.2f ms\n", harness::median(shutdown));
    std::printf("shutdown_idle_worker_max %.2f ms\n",
                *std::max_element(shutdown.begin(), shutdown.end()));
    return 0;
}
