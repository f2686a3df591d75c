/*
 * Carries SIGINT and SIGTERM from the signal handler into Qt's event loop through a socket pair:
 * the handler writes a byte to one end and a notifier on the other calls the given function.
 * catchTerminateSignals must come first, as onTerminateSignal registers nothing without the pair.
 */
#include "common/termsignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace tolv {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void catchTerminateSignals() {
    // A repeated call changes nothing, and when the pair cannot be made the signals keep their
    // former handling.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void onTerminateSignal(QObject* context, std::function<void()> handler) {
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [handler = std::move(handler)] {
                         char byte;
                         // Taking the byte out matters: left unread, it would keep the notifier
                         // firing.
                         [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
                         handler();
                     });
}

}  // namespace tolv
