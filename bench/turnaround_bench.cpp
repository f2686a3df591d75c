// Turnaround: from the device's write of a reply's last byte to its read of the LF of the next
// request, seen from the device's side of a pty. Only the hops the program makes on its own
// count: reply 1 -> kRequest2 and reply 2 -> kRequest3. Reply 3 is followed by the next tick's
// kRequest1, which this program drives, so those pairs are left out.
//
// Three contenders against the same simulated device:
//   ours      the real window, session (its engine on its own thread), worker and serial layer;
//             the benchmark stands in for the 500 ms timer and ticks on the session's thread as
//             soon as a cycle is complete;
//   baseline  one thread in a plain loop: poll() the pty with a 10 ms time-out, read, compare,
//             write the next request. The least any design with a 10 ms read wait can do.
//   paced     the same loop reading as a serial library's readline() does (pyserial's, the
//             tester people write by hand): one byte per read, each read after its own wait for
//             the port to be readable, as if the line came byte by byte at its own pace.
//
// Output: one "name value unit" line per figure, then the goal line. Exchanges (turnarounds per
// contender) from argv[1] or TOLV_BENCH_EXCHANGES, default 2000.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The first cycles warm caches, page in code and let the scheduler settle.
constexpr int kWarmupCycles = 20;
constexpr int kRoundCycles = 50;

struct Hop {
    int step;  // the reply that starts the hop: 1 or 2
    Clock::time_point replyWritten;
    Clock::time_point requestRead;
};

// Reply s written, immediately followed by the read of request s + 1 (s = 1, 2).
std::vector<Hop> hopsOf(const std::vector<devsim::Stamp>& stamps) {
    using Kind = devsim::Stamp::Kind;
    std::vector<Hop> out;
    for (std::size_t i = 0; i + 1 < stamps.size(); ++i) {
        const auto& a = stamps[i];
        const auto& b = stamps[i + 1];
        if (a.kind == Kind::ReplyWritten && b.kind == Kind::RequestRead && a.step <= 2 &&
            b.step == a.step + 1) {
            out.push_back({a.step, a.at, b.at});
        }
    }
    return out;
}

// Drops the hops of the warm-up cycles: each cycle yields two.
std::vector<Hop> afterWarmup(std::vector<Hop> hops) {
    const std::size_t skip = std::min<std::size_t>(hops.size(), 2 * kWarmupCycles);
    hops.erase(hops.begin(), hops.begin() + static_cast<std::ptrdiff_t>(skip));
    return hops;
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

void printCount(const char* name, std::size_t value) {
    std::printf("%s %zu count\n", name, value);
    std::fflush(stdout);
}

std::vector<double> turnaroundsUs(const std::vector<Hop>& hops) {
    std::vector<double> out;
    out.reserve(hops.size());
    for (const Hop& h : hops)
        out.push_back(Micros(h.requestRead - h.replyWritten).count());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ours: window, worker, serial layer.

class OursRig {
  public:
    OursRig() {
        tolv::MainWindowEnv env;
        env.exePath = dir_.file("tolvaroch");
        env.listPorts = [] { return std::vector<std::string>{}; };
        env.screenSize = QSize(1920, 1080);
        // Ticks come from run(), as soon as a cycle is complete.
        env.createPollTimer = timer_.factory();
        env.engineThread = tolv::EngineThread::Own;
        w_ = std::make_unique<tolv::TfrmMain>(env);
        w_->show();
        if (!harness::waitUntil(
                [&] { return WindowProbe(*w_).worker() && WindowProbe(*w_).worker()->isRunning(); },
                5000)) {
            std::fprintf(stderr, "ours: the worker did not start\n");
            return;
        }
        devsim::Options options;
        options.keepStamps = true;
        device_ = std::make_unique<devsim::Device>(pty_, options);
        device_->start();

        WindowProbe(*w_).session.setPort(pty_.slavePath());
        w_->spProgClick();
        if (WindowProbe(*w_).link()->port.handle() == tolv::SerialPort::kInvalidHandle) {
            std::fprintf(stderr, "ours: could not open %s\n", pty_.slavePath().c_str());
            return;
        }
        lineInSession.reserve(1 << 16);
        handlerUs.reserve(1 << 16);
        worker_ = WindowProbe(*w_).worker();
        handler_ = worker_->onLine;
        worker_->onLine = [this](const std::string& line) { onLine(line); };
        ok_ = true;
    }

    ~OursRig() {
        if (worker_ != nullptr && WindowProbe(*w_).worker() == worker_)
            worker_->onLine = handler_;
        if (device_)
            device_->stop();
        w_->FormDestroy();
    }

    bool ok() const { return ok_; }

    // Runs `cycles` complete cycles; false if one got stuck.
    bool run(int cycles) {
        if (!ok_)
            return false;
        QEventLoop loop;
        loop_.store(&loop);
        left_ = cycles;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool stuck = false;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            loop.quit();
        });
        watchdog.start(std::max(30000, cycles * 50));
        w_->tmrTimer();
        loop.exec();
        loop_.store(nullptr);
        if (stuck) {
            std::fprintf(stderr, "ours: stuck (state %d)\n", WindowProbe(*w_).session.state());
            ok_ = false;
        }
        return ok_;
    }

    std::vector<devsim::Stamp> stamps() const { return device_->stamps(); }

    // When the session's line handler was entered, one per reply, in order.
    std::vector<Clock::time_point> lineInSession;
    std::vector<double> handlerUs;  // time spent in the session's line handler

  private:
    // On the session's thread.
    void onLine(const std::string& line) {
        const Clock::time_point entered = Clock::now();
        lineInSession.push_back(entered);
        handler_(line);
        handlerUs.push_back(Micros(Clock::now() - entered).count());
        QEventLoop* loop = loop_.load();
        if (line != tolv::kReply3 || loop == nullptr)
            return;
        if (--left_ <= 0) {
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
            return;
        }
        // The tick as the timer would deliver it: from the session thread's event loop, after
        // this hand-off.
        QMetaObject::invokeMethod(
            worker_, [this] { timer_.tick(); }, Qt::QueuedConnection);
    }

    harness::TempDir dir_;
    harness::TestPollTimer timer_;
    devsim::PtyPair pty_;
    std::unique_ptr<tolv::TfrmMain> w_;
    std::unique_ptr<devsim::Device> device_;
    tolv::SerialWorker* worker_ = nullptr;
    std::function<void(const std::string&)> handler_;
    std::atomic<QEventLoop*> loop_{nullptr};
    int left_ = 0;  // the session's thread's once a run has begun
    bool ok_ = false;
};

// ---------------------------------------------------------------------------------------------
// Baseline: one thread, one loop.

int openRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads until a line is complete, at most `chunk` bytes per read, each read after a poll();
// gives up after `limitMs` of silence. A chunk of 1 reads as a serial library's readline() does.
bool readLine(int fd, std::string& buffer, std::string& line, int limitMs,
              std::size_t chunk = 4096) {
    char buf[4096];
    int silentMs = 0;
    for (;;) {
        const auto lf = buffer.find('\n');
        if (lf != std::string::npos) {
            line = buffer.substr(0, lf + 1);
            buffer.erase(0, lf + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 10);
        if (r == 0) {
            silentMs += 10;
            if (silentMs >= limitMs)
                return false;
            continue;
        }
        if (r < 0)
            continue;
        const ssize_t n = ::read(fd, buf, std::min(chunk, sizeof buf));
        if (n > 0)
            buffer.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
}

class BaselineRig {
  public:
    enum class Reads { Whole, Paced };

    explicit BaselineRig(Reads reads) : reads_(reads) {
        devsim::Options options;
        options.keepStamps = true;
        device_ = std::make_unique<devsim::Device>(pty_, options);
        device_->start();
        fd_ = openRaw(pty_.slavePath());
        if (fd_ < 0)
            std::fprintf(stderr, "baseline: could not open %s\n", pty_.slavePath().c_str());
    }
    ~BaselineRig() {
        if (fd_ >= 0)
            ::close(fd_);
        device_->stop();
    }

    bool run(int cycles) {
        static const std::string* const requests[] = {&tolv::kRequest1, &tolv::kRequest2,
                                                      &tolv::kRequest3};
        static const std::string* const replies[] = {&tolv::kReply1, &tolv::kReply2,
                                                     &tolv::kReply3};
        if (fd_ < 0)
            return false;
        for (int c = 0; c < cycles; ++c) {
            for (int step = 0; step < 3; ++step) {
                if (!writeAll(fd_, *requests[step]) || !readReply()) {
                    std::fprintf(stderr, "baseline: the exchange broke off\n");
                    return false;
                }
                if (line_ != *replies[step])
                    ++wrong;
            }
        }
        return true;
    }

    std::vector<devsim::Stamp> stamps() const { return device_->stamps(); }
    int wrong = 0;

  private:
    bool readReply() {
        return readLine(fd_, buffer_, line_, 5000, reads_ == Reads::Paced ? 1 : 4096);
    }

    Reads reads_;
    devsim::PtyPair pty_;
    std::unique_ptr<devsim::Device> device_;
    int fd_ = -1;
    std::string buffer_;
    std::string line_;
};

// ---------------------------------------------------------------------------------------------
// The hand-off alone: a thread's blocking call into the UI thread's event loop and back, with
// nothing to do on the UI side. Our hop makes one of these; the baseline none.

std::vector<double> blockingCallRoundTripsUs(int calls) {
    QObject receiver;  // lives in the UI thread
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(calls));
    QEventLoop loop;
    std::unique_ptr<QThread> caller(QThread::create([&] {
        for (int i = 0; i < calls; ++i) {
            const Clock::time_point t0 = Clock::now();
            QMetaObject::invokeMethod(
                &receiver, [] {}, Qt::BlockingQueuedConnection);
            out.push_back(Micros(Clock::now() - t0).count());
            // A pause like that between two replies, so the UI thread goes back to sleep.
            QThread::usleep(200);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }));
    caller->start();
    loop.exec();
    caller->wait();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int exchanges =
        static_cast<int>(harness::numberArg(argc, argv, "TOLV_BENCH_EXCHANGES", 2000));
    const int measured = (exchanges + 1) / 2;  // two hops per cycle
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    OursRig ours;
    BaselineRig base(BaselineRig::Reads::Whole);
    BaselineRig paced(BaselineRig::Reads::Paced);
    // All take turns in short rounds, so a burst of load from elsewhere on the machine hits
    // them alike rather than one of them.
    if (!ours.run(kWarmupCycles) || !base.run(kWarmupCycles) || !paced.run(kWarmupCycles))
        return 1;
    for (int done = 0; done < measured;) {
        const int n = std::min(kRoundCycles, measured - done);
        if (!ours.run(n) || !base.run(n) || !paced.run(n))
            return 1;
        done += n;
    }
    const std::vector<devsim::Stamp> oursStamps = ours.stamps();
    const std::vector<double> oursUs = turnaroundsUs(afterWarmup(hopsOf(oursStamps)));
    const std::vector<double> baseUs = turnaroundsUs(afterWarmup(hopsOf(base.stamps())));
    const double oursMedian = harness::percentile(oursUs, 50);
    const double oursP99 = harness::percentile(oursUs, 99);
    const double baseMedian = harness::percentile(baseUs, 50);
    const double baseP99 = harness::percentile(baseUs, 99);
    const std::vector<double> pacedUs = turnaroundsUs(afterWarmup(hopsOf(paced.stamps())));
    const double pacedMedian = harness::percentile(pacedUs, 50);

    printCount("turnaround_samples", oursUs.size());
    print("turnaround_median", oursMedian, "us");
    print("turnaround_p99", oursP99, "us");
    print("turnaround_max", harness::percentile(oursUs, 100), "us");

    // Where the time of our hops goes: device's write -> line handler entered on the session's
    // thread (worker's read wake-up, framing, hand-off to that thread), then line handler
    // entered -> device's read of the next request (handler, worker released, write).
    {
        using Kind = devsim::Stamp::Kind;
        std::vector<double> toSession;
        std::vector<double> fromSession;
        std::size_t reply = 0;
        const auto& stamps = oursStamps;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            if (stamps[i].kind != Kind::ReplyWritten)
                continue;
            const std::size_t k = reply++;
            if (k < 3 * kWarmupCycles || k >= ours.lineInSession.size() || stamps[i].step > 2 ||
                i + 1 >= stamps.size() || stamps[i + 1].kind != Kind::RequestRead) {
                continue;
            }
            toSession.push_back(Micros(ours.lineInSession[k] - stamps[i].at).count());
            fromSession.push_back(Micros(stamps[i + 1].at - ours.lineInSession[k]).count());
        }
        print("turnaround_reply_to_session_median", harness::percentile(toSession, 50), "us");
        print("turnaround_reply_to_session_p99", harness::percentile(toSession, 99), "us");
        print("turnaround_session_to_request_median", harness::percentile(fromSession, 50), "us");
        print("turnaround_session_to_request_p99", harness::percentile(fromSession, 99), "us");
        print("turnaround_line_handler_median", harness::percentile(ours.handlerUs, 50), "us");
    }

    {
        const std::vector<double> call = blockingCallRoundTripsUs(2000);
        print("blocking_call_roundtrip_median", harness::percentile(call, 50), "us");
        print("blocking_call_roundtrip_p99", harness::percentile(call, 99), "us");
    }
    printCount("baseline_turnaround_samples", baseUs.size());
    print("baseline_turnaround_median", baseMedian, "us");
    print("baseline_turnaround_p99", baseP99, "us");
    if (base.wrong != 0 || paced.wrong != 0)
        std::fprintf(stderr, "baseline: %d, paced: %d wrong replies\n", base.wrong, paced.wrong);
    // The engine's own thread may cost little against the plain loop that has no window to keep
    // answering: at most a fifth more.
    constexpr double kGoalPlainRatio = 1.2;
    const double plainRatio = oursMedian / baseMedian;
    std::printf("turnaround_median_ratio %.2f x\n", plainRatio);
    std::printf("goal turnaround_median_ratio %.2f <=%g x %s\n", plainRatio, kGoalPlainRatio,
                plainRatio <= kGoalPlainRatio ? "met" : "MISSED");
    std::printf("turnaround_p99_ratio %.2f x\n", oursP99 / baseP99);
    printCount("paced_turnaround_samples", pacedUs.size());
    print("paced_turnaround_median", pacedMedian, "us");
    print("paced_turnaround_p99", harness::percentile(pacedUs, 99), "us");
    constexpr double kGoalPacedRatio = 0.8;
    const double pacedRatio = oursMedian / pacedMedian;
    std::printf("goal turnaround_median_vs_paced %.2f <=%g x %s\n", pacedRatio, kGoalPacedRatio,
                pacedRatio <= kGoalPacedRatio ? "met" : "MISSED");
    // Where it stood before the worker woke for work instead of a 10 ms clock.
    constexpr double kGoalMedianUs = 70;
    std::printf("goal turnaround_median %.1f <=%g us %s\n", oursMedian, kGoalMedianUs,
                oursMedian <= kGoalMedianUs ? "met" : "MISSED");
    return 0;
}
