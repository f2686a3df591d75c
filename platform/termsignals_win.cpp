// Windows: Ctrl+C, Ctrl+Break and closing the console window, when the program has a console.
// Ending the session needs nothing here: Qt ends the event loop then, and main() runs the same
// shut-down as after closing the window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/termsignals.h"

namespace tolv {

namespace {

struct Receiver {
    QPointer<QObject> context;
    std::function<void()> handler;
};

std::mutex receiversMutex;
std::vector<Receiver> receivers;  // guarded by receiversMutex
int pending = 0;                  // events before any receiver; guarded by receiversMutex

void deliver(const Receiver& r) {
    if (r.context)
        QMetaObject::invokeMethod(r.context.data(), r.handler, Qt::QueuedConnection);
}

// How long a closing console's handler holds the process at most. The system's own limit for it
// is shorter (5 s by default), so this only keeps the handler from returning early.
constexpr DWORD kConsoleCloseHoldMs = 20000;

}  // namespace

int handleConsoleEvent(unsigned long event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    {
        std::lock_guard lock(receiversMutex);
        if (receivers.empty())
            ++pending;
        for (const Receiver& r : receivers)
            deliver(r);
    }
    // Ctrl+C and Ctrl+Break: TRUE keeps the process, whose event loop ends the run. A closing
    // console's process is ended by the system as soon as this returns, so the handler holds it
    // until main() has shut the run down, written the summary and left with the run's exit
    // status, which ends this thread too.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(kConsoleCloseHoldMs);
    return TRUE;
}

namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    return handleConsoleEvent(event);
}

}  // namespace

void catchTerminateSignals() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

void onTerminateSignal(QObject* context, std::function<void()> handler) {
    std::lock_guard lock(receiversMutex);
    receivers.push_back({context, std::move(handler)});
    for (; pending > 0; --pending)
        deliver(receivers.back());
}

}  // namespace tolv
