// Ctrl+C, Ctrl+Break or closing the console when the program was started from one. Ending the
// session needs nothing here: the window system closes the application, and main() then runs
// the same shut-down as after closing the window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <mutex>

#include "app/terminate.h"

namespace tolv {

namespace {

std::mutex windowMutex;
QPointer<QWidget> target;     // guarded by windowMutex
bool requestedEarly = false;  // guarded by windowMutex

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    std::lock_guard lock(windowMutex);
    if (target)
        QMetaObject::invokeMethod(target.data(), "close", Qt::QueuedConnection);
    else
        requestedEarly = true;
    return TRUE;
}

}  // namespace

void catchTerminate() {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void closeOnTerminate(QWidget* window) {
    std::lock_guard lock(windowMutex);
    target = window;
    if (requestedEarly)
        QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
}

}  // namespace tolv
