// Many devices from one runner: tolvaroch-cli, as a process of its own, polls simulated devices
// (correct ones, each on a pseudo-terminal of its own, served by threads of this program) for a
// while, first one device, then all of them at once; then a bare loop polls as many fresh ones.
//
//   cpu      the runner's user and system time over its whole run (start-up and shut-down
//            included, from wait4), as a percentage of one core's time over the run's wall time;
//   switches the runner's context switches (all its threads, voluntary and not, from wait4) per
//            device and poll cycle of 500 ms: what the hand-offs between its threads cost;
//   period   the kRequest1 period as each device sees it, deviation from 500 ms; p99 per device,
//            the worst device's and the median device's; and the median per device, which
//            shows how closely the beat is kept when nothing else gets in the way.
//
// The one device's figures, measured in the same run just before, are the reference: on a busy
// machine they grow with the others. The floor is the machine's own: a bare loop in this process,
// one thread with a kernel timer per device (their beats spread as the runner spreads its
// ports'), polls the same simulated devices with the same three requests; no program can keep the
// beat closer than the machine lets that loop keep it.
//
// Output: "name value unit" lines, then one "goal ... met|MISSED" line per goal. Seconds per
// run from argv[1] or TOLV_BENCH_MANYPORTS_SECONDS (default 60); devices from
// TOLV_BENCH_PORTS (default 32).
#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "periods.h"
#include "poll/frames.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"

extern char** environ;

namespace {

using benchsupport::goal;
using benchsupport::print;

struct Measured {
    double cpuPercent = 0;
    double switchesPerPortCycle = 0;
    std::vector<double> p99Us;     // per device
    std::vector<double> medianUs;  // per device
    int exitStatus = -1;
};

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the runner on `count` fresh devices for `runSeconds`; its output goes to a file in `dir`.
Measured measure(int count, int runSeconds, const harness::TempDir& dir) {
    std::vector<std::unique_ptr<devsim::PtyPair>> ptys;
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<std::string> args = {TOLVAROCH_CLI_BINARY};
    devsim::Options options;
    options.keepStamps = true;
    for (int i = 0; i < count; ++i) {
        ptys.push_back(std::make_unique<devsim::PtyPair>());
        devices.push_back(std::make_unique<devsim::Device>(*ptys.back(), options));
        devices.back()->start();
        args.insert(args.end(), {"--port", ptys.back()->slavePath()});
    }
    args.insert(args.end(), {"--duration", std::to_string(runSeconds) + "s"});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = dir.file("runner-" + std::to_string(count) + ".out");
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    Measured m;
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        posix_spawn_file_actions_destroy(&files);
        return m;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& device : devices)
        device->stop();
    m.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.cpuPercent = 100.0 * (secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime)) / wall;
    const double cycles = wall / 0.5;
    m.switchesPerPortCycle =
        static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw) / (cycles * count);
    for (const auto& device : devices) {
        const auto deviations =
            benchsupport::periodDeviationsUs(benchsupport::cmd1Reads(device->stamps()));
        m.p99Us.push_back(harness::percentile(deviations, 99));
        m.medianUs.push_back(harness::median(deviations));
    }
    return m;
}

// The floor: `count` fresh devices polled for `runSeconds` by the bare loop. Its CPU is the
// loop thread's own.
Measured measureFloor(int count, int runSeconds) {
    using namespace std::chrono;
    struct Port {
        std::unique_ptr<devsim::PtyPair> pty;
        std::unique_ptr<devsim::Device> device;
        int fd = -1;     // the slave, as the runner would open it
        int timer = -1;  // its beat
        int step = 0;    // the request last written, 1..3
        std::string input;
    };
    const std::string requests[] = {tolv::kRequest1, tolv::kRequest2, tolv::kRequest3};
    devsim::Options options;
    options.keepStamps = true;
    std::vector<Port> ports(static_cast<std::size_t>(count));
    const int loop = ::epoll_create1(EPOLL_CLOEXEC);
    const auto period = milliseconds(500);
    for (int i = 0; i < count; ++i) {
        Port& p = ports[static_cast<std::size_t>(i)];
        p.pty = std::make_unique<devsim::PtyPair>();
        p.device = std::make_unique<devsim::Device>(*p.pty, options);
        p.device->start();
        p.fd = ::open(p.pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        p.timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        const auto first = period + period * i / count;
        itimerspec beat{};
        beat.it_interval.tv_nsec = duration_cast<nanoseconds>(period).count();
        beat.it_value.tv_sec = duration_cast<seconds>(first).count();
        beat.it_value.tv_nsec = duration_cast<nanoseconds>(first % seconds(1)).count();
        ::timerfd_settime(p.timer, 0, &beat, nullptr);
        for (const int fd : {p.timer, p.fd}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = (static_cast<std::uint64_t>(i) << 1U) | (fd == p.fd ? 1U : 0U);
            ::epoll_ctl(loop, EPOLL_CTL_ADD, fd, &ev);
        }
    }
    const auto request = [&](Port& p, int step) {
        p.step = step;
        const std::string& frame = requests[step - 1];
        static_cast<void>(::write(p.fd, frame.data(), frame.size()));
    };
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto started = steady_clock::now();
    const auto end = started + seconds(runSeconds);
    while (steady_clock::now() < end) {
        epoll_event events[64];
        const int n = ::epoll_wait(loop, events, 64, 100);
        for (int k = 0; k < n; ++k) {
            Port& p = ports[events[k].data.u64 >> 1U];
            if ((events[k].data.u64 & 1U) == 0) {
                std::uint64_t due = 0;
                static_cast<void>(::read(p.timer, &due, sizeof due));
                request(p, 1);
                continue;
            }
            char buffer[256];
            const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
            if (got > 0)
                p.input.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t lf = p.input.find('\n'); lf != std::string::npos;
                 lf = p.input.find('\n')) {
                p.input.erase(0, lf + 1);
                if (p.step >= 1 && p.step < 3)
                    request(p, p.step + 1);
            }
        }
    }
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    const double wall = duration<double>(steady_clock::now() - started).count();
    Measured m;
    m.exitStatus = 0;
    m.cpuPercent = 100.0 *
                   (secondsOf(after.ru_utime) + secondsOf(after.ru_stime) -
                    secondsOf(before.ru_utime) - secondsOf(before.ru_stime)) /
                   wall;
    for (Port& p : ports) {
        p.device->stop();
        const auto deviations =
            benchsupport::periodDeviationsUs(benchsupport::cmd1Reads(p.device->stamps()));
        m.p99Us.push_back(harness::percentile(deviations, 99));
        m.medianUs.push_back(harness::median(deviations));
        ::close(p.timer);
        ::close(p.fd);
    }
    ::close(loop);
    return m;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runSeconds =
        static_cast<int>(harness::numberArg(argc, argv, "TOLV_BENCH_MANYPORTS_SECONDS", 60));
    const char* portsText = std::getenv("TOLV_BENCH_PORTS");
    const int ports = portsText != nullptr && std::atoi(portsText) > 0 ? std::atoi(portsText) : 32;
    harness::TempDir dir;
    // The runs' session files stay in the scratch folder.
    ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);

    print("manyports_seconds", runSeconds, "s");
    print("manyports_loadavg_before", loadAverage(), "load");
    const Measured one = measure(1, runSeconds, dir);
    const Measured all = measure(ports, runSeconds, dir);
    const Measured floor = measureFloor(ports, runSeconds);
    print("manyports_loadavg_after", loadAverage(), "load");
    if (one.exitStatus != 0 || all.exitStatus != 0) {
        std::fprintf(stderr, "the runner ended with %d and %d, not 0; its output is gone with %s\n",
                     one.exitStatus, all.exitStatus, dir.path().c_str());
        return 1;
    }
    print("reference_one_port_runner_cpu", one.cpuPercent, "%");
    print("reference_one_port_runner_switches_per_cycle", one.switchesPerPortCycle, "count");
    print("reference_one_port_cmd1_period_deviation_median", one.medianUs.front(), "us");
    print("reference_one_port_cmd1_period_deviation_p99", one.p99Us.front(), "us");
    print("manyports_ports", ports, "count");
    print("manyports_runner_cpu", all.cpuPercent, "%");
    print("manyports_runner_switches_per_port_cycle", all.switchesPerPortCycle, "count");
    print("manyports_cmd1_period_deviation_median_median_port", harness::median(all.medianUs),
          "us");
    print("manyports_cmd1_period_deviation_p99_median_port", harness::median(all.p99Us), "us");
    const double worst = harness::percentile(all.p99Us, 100);
    print("manyports_cmd1_period_deviation_p99_worst_port", worst, "us");
    print("floor_bare_loop_cpu", floor.cpuPercent, "%");
    print("floor_cmd1_period_deviation_median_median_port", harness::median(floor.medianUs), "us");
    print("floor_cmd1_period_deviation_p99_median_port", harness::median(floor.p99Us), "us");
    print("floor_cmd1_period_deviation_p99_worst_port", harness::percentile(floor.p99Us, 100),
          "us");
    goal("manyports_runner_cpu", all.cpuPercent, 2.0, "%");
    goal("manyports_cmd1_period_deviation_p99_worst_port", worst, 2000, "us");
    return 0;
}
