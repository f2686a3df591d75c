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

// Runs on a thread the system starts for the event. Returning TRUE keeps the process alive:
// for a closing console the system still ends it a few seconds later, by when the shut-down
// on the event loop's thread has saved what it must.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    std::lock_guard lock(receiversMutex);
    if (receivers.empty())
        ++pending;
    for (const Receiver& r : receivers)
        deliver(r);
    return TRUE;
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
