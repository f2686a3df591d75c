// What the serial worker costs and how punctually it serves, in the real window (window, worker
// and serial layer) against pseudo-terminals, with the UI thread serving its event loop as in
// the program:
//
//   wake-ups  context switches (voluntary and not; the goals count both, and the voluntary
//             ones alone are printed too) per second of the whole process, every
//             thread counted (UI thread, worker, Qt's own), in four states: no port open; a run
//             whose device stays silent; a run polling a device that answers correctly; a run
//             whose port hung up (the pty's master closed, as when a USB adapter is pulled).
//             The worker's own share and CPU use and the UI thread's CPU use come with them. The
//             simulated device runs on threads of this process; those are left out.
//   period    the kRequest1 period as the device sees it (between its reads of two kRequest1
//   requests)
//             during the polling run: its deviation from 500 ms.
//   slot      from a frame put into the pending-command slot until the worker's write of it
//             has returned (the frame is in the driver).
// Two references tell the machine's share from ours: the same period as the UI thread's timer
// delivers it (tick_period_*), and a bare thread woken through an eventfd and timed like the
// slot (reference_eventfd_wake_*). On a busy machine both grow with the figures they stand by.
//
// Output: "name value unit" lines, then one "goal name value <=limit unit met|MISSED" line per
// goal. Seconds per state from argv[1] or TOLV_BENCH_SECONDS (default 10; the polling run takes
// three times as long, for enough periods). QT_QPA_PLATFORM is honoured (offscreen if unset), so
// the same program runs under Xvfb with QT_QPA_PLATFORM=xcb.
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "periods.h"
#include "poll/frames.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "tools/harness/polltimer.h"
#include "ui/fMain.h"
#include "ui/windowprobe.h"

using tolv::WindowProbe;

namespace {

using devsim::Clock;
using Micros = std::chrono::duration<double, std::micro>;

class ProbedWorker : public tolv::SerialWorker {
  public:
    using SerialWorker::SerialWorker;

    std::atomic<bool> started{false};
    pthread_t thread{};
    pid_t tid = 0;

  protected:
    void run() override {
        thread = pthread_self();
        tid = gettid();
        started.store(true, std::memory_order_release);
        SerialWorker::run();
    }
};

// ---------------------------------------------------------------------------------------------
// Context switches per thread, from /proc/self/task/<tid>/status.

// Per thread: voluntary switches (the thread went to sleep: each is one wake-up later) and
// all switches (with the involuntary ones, which a busy machine adds by preempting).
struct Count {
    std::uint64_t voluntary = 0;
    std::uint64_t all = 0;
};
using Switches = std::map<pid_t, Count>;

Count switchesOf(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    Count c;
    std::string key;
    while (in >> key) {
        const bool voluntary = key == "voluntary_ctxt_switches:";
        if (voluntary || key == "nonvoluntary_ctxt_switches:") {
            std::uint64_t n = 0;
            in >> n;
            c.all += n;
            if (voluntary)
                c.voluntary += n;
        }
    }
    return c;
}

std::set<pid_t> tasks() {
    std::set<pid_t> out;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.')
                out.insert(static_cast<pid_t>(std::atoi(e->d_name)));
        }
        closedir(dir);
    }
    return out;
}

Switches switches() {
    Switches out;
    for (const pid_t tid : tasks())
        out[tid] = switchesOf(tid);
    return out;
}

// Switches from `before` to `after` of every thread not in `excluded`; a thread that started
// in between counts from zero, one that ended is lost (none of ours ends while measured).
Count switchesBetween(const Switches& before, const Switches& after,
                      const std::set<pid_t>& excluded) {
    Count total;
    for (const auto& [tid, n] : after) {
        if (excluded.count(tid) != 0)
            continue;
        const auto it = before.find(tid);
        const Count was = it == before.end() ? Count{} : it->second;
        total.voluntary += n.voluntary - was.voluntary;
        total.all += n.all - was.all;
    }
    return total;
}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double threadCpuSeconds(pthread_t thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    return cpuSeconds(clock);
}

// ---------------------------------------------------------------------------------------------

struct Goal {
    std::string name;
    double value;
    double limit;
    const char* unit;
};
std::vector<Goal> goals;

void print(const std::string& name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

void goal(const std::string& name, double value, double limit, const char* unit) {
    goals.push_back({name, value, limit, unit});
}

struct StateFigures {
    double wakeups = 0;
    double workerCpu = 0;
};

// The state's figures over `seconds` of the UI thread serving events, as "<what>_<name>".
StateFigures measure(const std::string& name, ProbedWorker& worker, double seconds,
                     const std::set<pid_t>& excluded = {}) {
    harness::serveFor(300);  // let the state settle
    QElapsedTimer wall;
    const Switches before = switches();
    const double workerBefore = threadCpuSeconds(worker.thread);
    const double uiBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::uint64_t passesBefore = worker.passes();
    wall.start();
    harness::serveFor(static_cast<int>(seconds * 1000));
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const Switches after = switches();
    const double workerAfter = threadCpuSeconds(worker.thread);
    const double uiAfter = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::uint64_t passes = worker.passes() - passesBefore;

    const std::set<pid_t> workerOnly = {worker.tid};
    std::set<pid_t> allButWorker = excluded;
    for (const auto& [tid, n] : after) {
        if (tid != worker.tid)
            allButWorker.insert(tid);
    }
    const Count process = switchesBetween(before, after, excluded);
    StateFigures f;
    f.wakeups = static_cast<double>(process.all) / elapsed;
    f.workerCpu = 100.0 * (workerAfter - workerBefore) / elapsed;
    print("wakeups_" + name, f.wakeups, "/s");
    print("wakeups_voluntary_" + name, static_cast<double>(process.voluntary) / elapsed, "/s");
    print("worker_wakeups_" + name,
          static_cast<double>(switchesBetween(before, after, allButWorker).all) / elapsed, "/s");
    print("worker_passes_" + name, static_cast<double>(passes) / elapsed, "/s");
    print("worker_cpu_" + name, f.workerCpu, "%");
    print("ui_thread_cpu_" + name, 100.0 * (uiAfter - uiBefore) / elapsed, "%");
    print("threads_" + name, static_cast<double>(after.size() - excluded.size()), "count");
    return f;
}

// Starts a run on `pty`, as the Start button does; false if the port did not open.
bool startRun(tolv::TfrmMain& w, const devsim::PtyPair& pty) {
    WindowProbe(w).session.setPort(pty.slavePath());
    w.spProgClick();
    if (WindowProbe(w).link()->port.handle() == tolv::SerialPort::kInvalidHandle) {
        std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
        return false;
    }
    return true;
}

using benchsupport::cmd1Reads;
using benchsupport::periodDeviationsUs;

void printDeviations(const std::string& name, const std::vector<double>& us) {
    print(name + "_samples", static_cast<double>(us.size()), "count");
    print(name + "_median", harness::median(us), "us");
    print(name + "_p99", harness::percentile(us, 99), "us");
    print(name + "_max", harness::percentile(us, 100), "us");
}

// A bare thread blocked in poll() on an eventfd, woken `times` times and timed until it has
// set a flag: the floor under the slot's figure on this machine at this moment.
std::vector<double> eventfdWakeUs(int times) {
    const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0)
        return {};
    std::atomic<int> seen{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            pollfd p{efd, POLLIN, 0};
            if (::poll(&p, 1, -1) > 0) {
                std::uint64_t v = 0;
                [[maybe_unused]] ssize_t n = ::read(efd, &v, sizeof v);
                seen.fetch_add(1);
            }
        }
    });
    std::vector<double> out;
    for (int i = 0; i < times; ++i) {
        harness::serveFor(4);
        const int before = seen.load();
        const Clock::time_point t0 = Clock::now();
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(efd, &one, sizeof one);
        while (seen.load() == before) {
        }
        out.push_back(Micros(Clock::now() - t0).count());
    }
    stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(efd, &one, sizeof one);
    waiter.join();
    ::close(efd);
    return out;
}

// Puts frames into the slot with the run's timer stopped and times each until the worker's
// write of it has returned. The device side is drained between frames.
std::vector<double> slotToWrittenUs(tolv::TfrmMain& w, const devsim::PtyPair& pty, int frames) {
    tolv::SerialLink& link = *WindowProbe(w).link();
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        harness::serveFor(4);  // the worker back asleep, as between two requests
        const std::uint64_t target = link.port.bytesWritten() + tolv::kRequest1.size();
        const Clock::time_point put = Clock::now();
        link.slot.put(tolv::kRequest1);
        while (link.port.bytesWritten() < target) {
            if (Clock::now() - put > std::chrono::seconds(5)) {
                std::fprintf(stderr, "slot: the frame was not written\n");
                return {};
            }
        }
        out.push_back(Micros(Clock::now() - put).count());
        // Take the frame off the device side, or the pty fills up and stalls later writes.
        std::size_t got = 0;
        while (got < tolv::kRequest1.size()) {
            char buf[256];
            const ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                std::fprintf(stderr, "slot: the frame did not reach the device side\n");
                return {};
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double seconds = harness::numberArg(argc, argv, "TOLV_BENCH_SECONDS", 10);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    std::printf("platform %s\n", qPrintable(QApplication::platformName()));

    harness::TempDir dir;
    ProbedWorker* worker = nullptr;
    tolv::MainWindowEnv env;
    env.exePath = dir.file("tolvaroch");
    env.listPorts = [] { return std::vector<std::string>{}; };
    env.screenSize = QSize(1920, 1080);
    env.createWorker = [&worker](std::shared_ptr<tolv::SerialLink> link) {
        worker = new ProbedWorker(std::move(link));
        return worker;
    };
    const harness::TestPollTimer timer(harness::TestPollTimer::Ticks::Program);
    env.createPollTimer = timer.factory();
    auto w = std::make_unique<tolv::TfrmMain>(env);
    w->show();
    if (!harness::waitUntil(
            [&] { return worker && worker->started.load(std::memory_order_acquire); }, 5000)) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }

    // No port open.
    {
        const StateFigures f = measure("no_port", *worker, seconds);
        goal("wakeups_no_port", f.wakeups, 10, "/s");
        goal("worker_cpu_no_port", f.workerCpu, 0.05, "%");
    }

    // A run whose device never answers: every tick puts kRequest1, nothing comes back.
    {
        devsim::PtyPair pty;
        if (!startRun(*w, pty))
            return 1;
        const StateFigures f = measure("silent_run", *worker, seconds);
        goal("wakeups_silent_run", f.wakeups, 15, "/s");
        w->spCancalClick();
    }

    // A run polling a device that answers every request correctly.
    {
        devsim::PtyPair pty;
        devsim::Options options;
        options.keepStamps = true;
        devsim::Device device(pty, options);
        const std::set<pid_t> before = tasks();
        device.start();
        std::set<pid_t> deviceThreads;
        for (const pid_t tid : tasks()) {
            if (before.count(tid) == 0)
                deviceThreads.insert(tid);
        }
        std::vector<Clock::time_point> ticks;
        timer.afterTick([&ticks] { ticks.push_back(Clock::now()); });
        if (!startRun(*w, pty))
            return 1;
        const StateFigures f = measure("polling", *worker, 3 * seconds, deviceThreads);
        timer.afterTick({});
        goal("wakeups_polling", f.wakeups, 60, "/s");
        w->spCancalClick();
        device.stop();
        const devsim::Counters c = device.counters();
        print("polling_cycles_completed", c.cyclesCompleted, "count");
        print("polling_unknown_requests", c.unknownRequests, "count");

        const std::vector<double> dev = periodDeviationsUs(cmd1Reads(device.stamps()));
        printDeviations("cmd1_period_deviation", dev);
        printDeviations("tick_period_deviation", periodDeviationsUs(ticks));
        goal("cmd1_period_deviation_p99", harness::percentile(dev, 99), 1000, "us");
    }

    // From the slot to the driver.
    {
        devsim::PtyPair pty;
        if (!startRun(*w, pty))
            return 1;
        timer.halt();  // the benchmark puts the frames
        const std::vector<double> us = slotToWrittenUs(*w, pty, 1000);
        if (us.empty())
            return 1;
        print("slot_to_written_median", harness::median(us), "us");
        print("slot_to_written_p99", harness::percentile(us, 99), "us");
        print("slot_to_written_max", harness::percentile(us, 100), "us");
        goal("slot_to_written_p99", harness::percentile(us, 99), 200, "us");
        w->spCancalClick();
        const std::vector<double> ref = eventfdWakeUs(1000);
        print("reference_eventfd_wake_median", harness::median(ref), "us");
        print("reference_eventfd_wake_p99", harness::percentile(ref, 99), "us");
    }

    // A run whose port hung up under it.
    {
        devsim::PtyPair pty;
        if (!startRun(*w, pty))
            return 1;
        pty.hangUp();
        if (!harness::waitUntil([&] { return WindowProbe(*w).link()->port.brokenPort(); }, 5000)) {
            std::fprintf(stderr, "the hang-up was not noticed\n");
            return 1;
        }
        measure("hungup", *worker, seconds);
        w->spCancalClick();
    }

    w->FormDestroy();
    for (const Goal& g : goals) {
        std::printf("goal %s %.3f <=%g %s %s\n", g.name.c_str(), g.value, g.limit, g.unit,
                    g.value <= g.limit ? "met" : "MISSED");
    }
    return 0;
}
