// SIGTERM and SIGINT (a logout, Ctrl+C in the terminal that started the program).
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>

#include "app/terminate.h"

namespace tolv {

namespace {

int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed, so it only writes a byte, which is
// async-signal-safe.
void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void catchTerminate() {
    // The pair must exist before the handlers that write to it; if it fails, both signals keep
    // their previous handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void closeOnTerminate(QWidget* window) {
    if (signalPipe[0] < 0)
        return;
    // A byte sent earlier is still in the socket buffer and triggers this notifier once events are
    // served.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        // Unread, the byte would keep the notifier firing.
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        window->close();
    });
}

}  // namespace tolv
