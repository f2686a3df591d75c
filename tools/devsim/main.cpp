// devsim: the polled device on a pseudo-terminal or a real serial port, for trying the program
// without hardware and for loopback tests over two USB adapters.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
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

    std::unique_ptr<devsim::PtyPair> pty;
    std::unique_ptr<devsim::Device> device;
    std::string path;
    try {
        if (cl->port) {
            std::string note;
            const int fd = devsim::openPort(*cl->port, &note);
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
    std::fprintf(stderr, "devsim: requests %d/%d/%d, unknown %d, replies %d, cycles %d%s%s\n",
                 n.requests[0], n.requests[1], n.requests[2], n.unknownRequests, n.repliesSent,
                 n.cyclesCompleted, n.hungUp ? ", hung up" : "",
                 n.portBroken ? ", port failed" : "");
    return n.portBroken && !n.hungUp ? 1 : 0;
}
