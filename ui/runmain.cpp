#include "ui/runmain.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tolv {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// The signals close the window as the user would. The handlers go in before anything else; a
// signal that comes before the window exists waits in the pipe.
void catchTerminateSignals() {
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void closeOnTerminateSignals(QWidget* window) {
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        window->close();
    });
}

}  // namespace

int runMainWindow(int& argc, char** argv, TfrmMainEnv env) {
    catchTerminateSignals();
    QApplication app(argc, argv);
    auto* window = new TfrmMain(std::move(env));
    closeOnTerminateSignals(window);
    window->show();
    QApplication::exec();
    const bool workerEnded = window->FormDestroy();
    delete window;
    if (!workerEnded) {
        // The worker did not stop in time and may still be inside a port call. The settings are
        // saved and the port is closed; leave without running destructors it could race with.
        std::fprintf(stderr, "tolvaroch: serial worker did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace tolv
