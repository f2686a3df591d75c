// The beat while the window's thread is held: the real window, session, worker and serial layer
// poll a correct simulated device on a pseudo-terminal on the program's own 500 ms timer; after
// a lead-in the window's thread stops serving events for a while (as a long copy, a modal
// dialog or a slow paint holds it), then serves them again.
//
//   period   the kRequest1 period as the device sees it, deviation from 500 ms, over the whole run
//            and over the periods that ended while the window's thread was held;
//   entries  log entries other than the run's own "Abbruch": a correct device earns none.
//
// A reference tells the machine's share from ours: a bare precise 500 ms QTimer on a thread of
// its own, running beside the run (reference_thread_timer_*). On a busy machine it grows with
// the period it stands by.
//
// Output: "name value unit" lines, then one "goal ... met|MISSED" line per goal. The hold in
// seconds from argv[1] or TOLV_BENCH_HOLD_SECONDS (default 4); lead-in and tail take 3 s each.
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "periods.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "ui/fMain.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using benchsupport::goal;
using benchsupport::print;
using devsim::Clock;

void printDeviations(const std::string& name, const std::vector<double>& us) {
    print(name + "_samples", static_cast<double>(us.size()), "count");
    print(name + "_median", harness::median(us), "us");
    print(name + "_p99", harness::percentile(us, 99), "us");
    print(name + "_max", harness::percentile(us, 100), "us");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double holdSeconds = harness::numberArg(argc, argv, "TOLV_BENCH_HOLD_SECONDS", 4);
    constexpr int kLeadMs = 3000;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    harness::TempDir dir;
    tolv::MainWindowEnv env;  // the program's timer, the session on its own thread
    env.exePath = dir.file("tolvaroch");
    env.listPorts = [] { return std::vector<std::string>{}; };
    env.screenSize = QSize(1920, 1080);
    auto w = std::make_unique<tolv::TfrmMain>(env);
    w->show();
    if (!harness::waitUntil(
            [&] { return WindowProbe(*w).worker() && WindowProbe(*w).worker()->isRunning(); },
            5000)) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }

    devsim::PtyPair pty;
    devsim::Options options;
    options.keepStamps = true;
    devsim::Device device(pty, options);
    device.start();
    std::vector<std::string> entries;
    QObject::connect(&WindowProbe(*w).session, &tolv::PollSession::logged,
                     [&entries](const std::string& m) { entries.push_back(m); });
    WindowProbe(*w).session.setPort(pty.slavePath());
    w->spProgClick();
    WindowProbe(*w).session.sync();
    if (!WindowProbe(*w).session.portOpen()) {
        std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
        return 1;
    }
    // The reference timer, on a thread of its own.
    QThread referenceThread;
    std::mutex referenceLock;
    std::vector<Clock::time_point> referenceTicks;
    auto* reference = new QTimer;
    reference->setInterval(tolv::kPollIntervalMs);
    reference->setTimerType(Qt::PreciseTimer);
    QObject::connect(reference, &QTimer::timeout, reference, [&] {
        const std::lock_guard lock(referenceLock);
        referenceTicks.push_back(Clock::now());
    });
    QObject::connect(&referenceThread, &QThread::finished, reference, &QObject::deleteLater);
    reference->moveToThread(&referenceThread);
    referenceThread.start();
    QMetaObject::invokeMethod(reference, qOverload<>(&QTimer::start), Qt::QueuedConnection);

    harness::serveFor(kLeadMs);
    const Clock::time_point heldFrom = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
    const Clock::time_point heldUntil = Clock::now();
    harness::serveFor(kLeadMs);
    w->spCancalClick();
    device.stop();
    referenceThread.quit();
    referenceThread.wait();

    const std::vector<Clock::time_point> reads = benchsupport::cmd1Reads(device.stamps());
    const std::vector<double> all = benchsupport::periodDeviationsUs(reads);
    std::vector<double> held;
    for (std::size_t i = 1; i < reads.size(); ++i) {
        if (reads[i] > heldFrom && reads[i] <= heldUntil)
            held.push_back(all[i - 1]);
    }
    std::size_t errors = 0;
    for (const std::string& m : entries)
        errors += m != "Abbruch" ? 1 : 0;
    const devsim::Counters c = device.counters();
    print("held_seconds", holdSeconds, "s");
    print("held_cycles_completed", c.cyclesCompleted, "count");
    print("held_unknown_requests", c.unknownRequests, "count");
    printDeviations("held_cmd1_period_deviation_all", all);
    printDeviations("held_cmd1_period_deviation_held", held);
    print("held_error_entries", static_cast<double>(errors), "count");
    printDeviations("reference_thread_timer_deviation",
                    benchsupport::periodDeviationsUs(referenceTicks));
    w->FormDestroy();
    goal("held_cmd1_period_deviation_p99", harness::percentile(all, 99), 1000, "us");
    goal("held_error_entries", static_cast<double>(errors), 0, "count");
    return 0;
}
