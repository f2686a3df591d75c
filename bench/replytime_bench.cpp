// Reply times: what the session reports (from a request's last byte written to its reply's line
// end read, as the worker stamps them) against the simulated device's own stamps on the same pty
// (from its read of the request's line end to its write of the reply's last byte). The two
// differ by the pty's hops and the wake-ups on either side; the session's figures per step come
// from its histogram, so that difference includes the histogram's rounding.
//
// The device answers step 2 after a delay, so the steps' times differ. The benchmark ticks as
// soon as a cycle is complete. Output: one "name value unit" line per figure, then the goal
// lines. Cycles from argv[1] or TOLV_BENCH_CYCLES, default 500.
#include <QApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/pollsession.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"
#include "tools/harness/polltimer.h"

namespace {

using devsim::Clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kDelayedStep = 2;
constexpr int kDelayMs = 3;

void print(const std::string& name, double value, const char* unit) {
    std::printf("%s %.1f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// The device's reply time of each request it answered, in order: its read of the request's line
// end to its write of the reply's last byte.
std::vector<std::pair<int, double>> deviceReplyTimesUs(const std::vector<devsim::Stamp>& stamps) {
    using Kind = devsim::Stamp::Kind;
    std::vector<std::pair<int, double>> out;
    for (std::size_t i = 0; i + 1 < stamps.size(); ++i) {
        const devsim::Stamp& a = stamps[i];
        const devsim::Stamp& b = stamps[i + 1];
        if (a.kind == Kind::RequestRead && b.kind == Kind::ReplyWritten && a.step == b.step)
            out.emplace_back(a.step, Micros(b.at - a.at).count());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int cycles = static_cast<int>(harness::numberArg(argc, argv, "TOLV_BENCH_CYCLES", 500));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    devsim::PtyPair pty;
    devsim::Options options;
    options.keepStamps = true;
    options.delayMs = kDelayMs;
    options.delaySteps = {kDelayedStep};
    devsim::Device device(pty, options);
    device.start();

    // The engine runs on this thread: the benchmark ticks it and serves the worker's lines.
    harness::TestPollTimer timer;
    tolv::PollSession session(timer.sessionEnv());
    session.setPort(pty.slavePath());
    session.setBaud(9600);
    if (!session.startWorker()) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }
    // Each line's stamps as the session gets them, for the reply-by-reply comparison.
    std::vector<std::pair<int, double>> reportedUs;
    tolv::SerialWorker* worker = session.worker();
    std::function<void(const std::string&)> handler = worker->onLine;
    worker->onLine = [&](const std::string& line) {
        const int step = session.state();
        if (const std::optional<Clock::time_point> written = worker->lineWrittenAt())
            reportedUs.emplace_back(step, Micros(worker->lineReadAt() - *written).count());
        handler(line);
    };
    session.start();
    for (int c = 0; c < cycles; ++c) {
        if (!timer.tick() || !harness::waitUntil([&] { return session.state() == 4; }, 5000)) {
            std::fprintf(stderr, "stuck in cycle %d (state %d)\n", c, session.state());
            return 1;
        }
    }
    session.stop();
    worker->onLine = handler;
    device.stop();
    const tolv::RunTally tally = session.tally();
    session.shutDown();

    const std::vector<std::pair<int, double>> deviceUs = deviceReplyTimesUs(device.stamps());
    if (deviceUs.size() != reportedUs.size() || !tally.clean()) {
        std::fprintf(stderr, "replies: %zu by the device, %zu stamped by the session%s\n",
                     deviceUs.size(), reportedUs.size(), tally.clean() ? "" : ", not all right");
        return 1;
    }
    std::vector<double> differenceUs;
    std::array<std::vector<double>, 3> devicePerStep;
    for (std::size_t i = 0; i < deviceUs.size(); ++i) {
        differenceUs.push_back(std::abs(reportedUs[i].second - deviceUs[i].second));
        devicePerStep[static_cast<std::size_t>(deviceUs[i].first - 1)].push_back(
            deviceUs[i].second);
    }
    std::printf("replytime_samples %zu count\n", differenceUs.size());
    print("replytime_difference_median", harness::percentile(differenceUs, 50), "us");
    const double differenceP99 = harness::percentile(differenceUs, 99);
    print("replytime_difference_p99", differenceP99, "us");
    print("replytime_difference_max", harness::percentile(differenceUs, 100), "us");
    double worstStepP99 = 0;
    for (std::size_t s = 0; s < 3; ++s) {
        const std::string step = "step" + std::to_string(s + 1);
        const double reported = Micros(tally.replyTimes[s].p99).count();
        const double ownP99 = harness::percentile(devicePerStep[s], 99);
        print("replytime_" + step + "_median", Micros(tally.replyTimes[s].median).count(), "us");
        print("replytime_" + step + "_p99", reported, "us");
        print("device_replytime_" + step + "_p99", ownP99, "us");
        worstStepP99 = std::max(worstStepP99, std::abs(reported - ownP99));
    }
    constexpr double kGoalUs = 500;
    std::printf("goal replytime_difference_p99 %.1f <=%g us %s\n", differenceP99, kGoalUs,
                differenceP99 <= kGoalUs ? "met" : "MISSED");
    std::printf("goal replytime_summary_p99_vs_device %.1f <=%g us %s\n", worstStepP99, kGoalUs,
                worstStepP99 <= kGoalUs ? "met" : "MISSED");
    return 0;
}
