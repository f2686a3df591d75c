// devsim: the polled device on a pseudo-terminal or a real serial port, for trying the program
// without hardware and for loopback tests over two USB adapters.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/devsim/args.h"
#include "tools/devsim/device.h"
#include "tools/devsim/port.h"
#include "tools/devsim/pty.h"

namespace {

// Written by the signal handler and by the device's finished hook; main waits on it.
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char c = 's';
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &c, 1);
    errno = saved;
}

// Points `link` at `target` in one step: a program that opens the link never finds it half made.
bool pointLink(const std::string& link, const std::string& target) {
    const std::string made = link + ".new";
    ::unlink(made.c_str());
    return ::symlink(target.c_str(), made.c_str()) == 0 &&
           ::rename(made.c_str(), link.c_str()) == 0;
}

void printCounters(const devsim::Counters& n) {
    std::string perStep;
    for (const int count : n.requests)
        perStep += (perStep.empty() ? "" : "/") + std::to_string(count);
    std::fprintf(stderr, "devsim: requests %s, unknown %d, replies %d, cycles %d%s%s\n",
                 perStep.c_str(), n.unknownRequests, n.repliesSent, n.cyclesCompleted,
                 n.hungUp ? ", hung up" : "", n.portBroken ? ", port failed" : "");
}

// What woke main: 's' a signal, 'f' the device's end, 0 the deadline.
char waitForWake(std::optional<devsim::Clock::time_point> deadline) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - devsim::Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd p{wakePipe[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return 0;
        char c = 0;
        if (::read(wakePipe[0], &c, 1) == 1)
            return c;
    }
}

// The device behind a link that follows it through the unplugs the command line plans.
int serveBehindLink(const devsim::CommandLine& cl) {
    const std::string& link = *cl.link;
    const auto t0 = devsim::Clock::now();
    // The plan's times count from the first request, so a program slow to start still finds the
    // device there and sees it go in the middle of its run.
    std::optional<devsim::Clock::time_point> planStart;
    std::unique_ptr<devsim::PtyPair> pty;
    std::unique_ptr<devsim::Device> device;
    bool portFailed = false;
    const auto plugIn = [&] {
        pty = std::make_unique<devsim::PtyPair>();
        device = std::make_unique<devsim::Device>(*pty, cl.options);
        if (cl.verbose) {
            device->setLogger([t0](const std::string& line) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(devsim::Clock::now() - t0)
                        .count();
                std::fprintf(stderr, "devsim %8lld ms  %s\n", static_cast<long long>(ms),
                             line.c_str());
            });
        }
        device->setFinishedHook([] {
            const char c = 'f';
            [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &c, 1);
        });
        if (!pointLink(link, pty->slavePath()))
            throw std::runtime_error("cannot make the link " + link);
        device->start();
    };
    const auto unplug = [&] {
        ::unlink(link.c_str());
        device->stop();
        const devsim::Counters n = device->counters();
        portFailed = portFailed || (n.portBroken && !n.hungUp);
        printCounters(n);
        device.reset();
        pty.reset();  // closes the master: the program's port hangs up
    };
    try {
        plugIn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", link.c_str());
    std::fflush(stdout);

    std::size_t next = 0;  // the next unplug
    constexpr auto kFirstRequestLook = std::chrono::milliseconds(50);
    for (;;) {
        std::optional<devsim::Clock::time_point> due;
        if (!planStart && !cl.unplugs.empty()) {
            if (device->counters().totalRequests() > 0)
                planStart = devsim::Clock::now();
            else
                due = devsim::Clock::now() + kFirstRequestLook;
        }
        if (planStart && next < cl.unplugs.size()) {
            const devsim::Unplug& u = cl.unplugs[next];
            due = *planStart + std::chrono::milliseconds(device ? u.atMs : u.atMs + u.awayMs);
        }
        const char woke = waitForWake(due);
        if (woke == 's')
            break;
        if (woke == 'f' && device && device->counters().finished)
            break;  // the device ended on its own: hung up or its port failed
        if (woke != 0 || !planStart)
            continue;  // the end of a device that was unplugged, or no request yet
        try {
            if (device) {
                unplug();
            } else {
                plugIn();
                ++next;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devsim: %s\n", e.what());
            return 1;
        }
    }
    ::unlink(link.c_str());
    if (device) {
        device->stop();
        const devsim::Counters n = device->counters();
        portFailed = portFailed || (n.portBroken && !n.hungUp);
        printCounters(n);
    }
    return portFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "devsim";
    std::string error;
    const auto cl =
        devsim::parseCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc), error);
    if (!cl) {
        std::fprintf(stderr, "devsim: %s\nTry '%s --help'.\n", error.c_str(), program.c_str());
        return 2;
    }
    if (cl->help) {
        std::fputs(devsim::usageText(program).c_str(), stdout);
        return 0;
    }

    if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
        std::perror("devsim: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    if (cl->link)
        return serveBehindLink(*cl);

    std::unique_ptr<devsim::PtyPair> pty;
    std::unique_ptr<devsim::Device> device;
    std::string path;
    try {
        if (cl->port) {
            std::string note;
            const int fd = devsim::openPort(*cl->port, &note, cl->options.profile.line);
            if (!note.empty())
                std::fprintf(stderr, "devsim: %s\n", note.c_str());
            path = devsim::portPath(*cl->port);
            device = std::make_unique<devsim::Device>(fd, cl->options);
        } else {
            pty = std::make_unique<devsim::PtyPair>();
            path = pty->slavePath();
            device = std::make_unique<devsim::Device>(*pty, cl->options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }

    if (cl->verbose) {
        const auto t0 = devsim::Clock::now();
        device->setLogger([t0](const std::string& line) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(devsim::Clock::now() - t0)
                    .count();
            std::fprintf(stderr, "devsim %8lld ms  %s\n", static_cast<long long>(ms), line.c_str());
        });
    }
    device->setFinishedHook([] {
        const char c = 'f';
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &c, 1);
    });

    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    device->start();

    char c = 0;
    while (::read(wakePipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    device->stop();

    const devsim::Counters n = device->counters();
    printCounters(n);
    return n.portBroken && !n.hungUp ? 1 : 0;
}
