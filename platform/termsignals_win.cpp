// Windows: Ctrl+C, Ctrl+Break and closing the console window, when the program has a console;
// for the runner also the end of the user's session. Ending the session needs nothing here: Qt
// ends the event loop then, and main() runs the same shut-down as after closing the window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <atomic>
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

void deliverToAll() {
    std::lock_guard lock(receiversMutex);
    if (receivers.empty())
        ++pending;
    for (const Receiver& r : receivers)
        deliver(r);
}

// How long a handler holds the process at most once the system ends it as soon as the handler
// returns (a closing console, the session's end). The system's own limit is shorter (5 s by
// default), so this only keeps the handler from returning early.
constexpr DWORD kEndHoldMs = 20000;

// The session's end has been told to the receivers and not called off since.
std::atomic<bool> sessionEnding{false};

}  // namespace

int handleConsoleEvent(unsigned long event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    deliverToAll();
    // Ctrl+C and Ctrl+Break: TRUE keeps the process, whose event loop ends the run. A closing
    // console's process is ended by the system as soon as this returns, so the handler holds it
    // until main() has shut the run down, written the summary and left with the run's exit
    // status, which ends this thread too.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(kEndHoldMs);
    return TRUE;
}

long long handleSessionEndMessage(unsigned int message, unsigned long long wParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            // The runs end now: the time between the query and the end is the most there is.
            if (!sessionEnding.exchange(true))
                deliverToAll();
            return TRUE;
        case WM_ENDSESSION:
            if (wParam == FALSE) {
                // Another program refused; the runs ended at the query stay ended.
                sessionEnding = false;
                return 0;
            }
            if (!sessionEnding.exchange(true))
                deliverToAll();
            // The process may be ended as soon as this returns: held as a closing console is.
            ::Sleep(kEndHoldMs);
            return 0;
        default:
            return -1;
    }
}

namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    return handleConsoleEvent(event);
}

LRESULT CALLBACK sessionEndWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const long long answer = handleSessionEndMessage(message, wParam);
    return answer == -1 ? ::DefWindowProcW(window, message, wParam, lParam)
                        : static_cast<LRESULT>(answer);
}

// The hidden window's thread: makes the window, sets `ready`, then serves its messages for as
// long as the process lives. Its own thread, so that holding the process at the session's end
// does not hold the event loop that ends the runs.
DWORD WINAPI sessionEndThread(LPVOID ready) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionEndWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kSessionEndWindowClass;
    ::RegisterClassW(&windowClass);
    // Top-level and never shown: a message-only window (HWND_MESSAGE) is not told of the
    // session's end.
    const HWND window = ::CreateWindowExW(0, kSessionEndWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                          nullptr, nullptr, instance, nullptr);
    ::SetEvent(static_cast<HANDLE>(ready));
    if (window == nullptr)
        return 1;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

void catchTerminateSignals() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

void catchSessionEnd() {
    static std::once_flag once;
    std::call_once(once, [] {
        const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ready == nullptr)
            return;
        // The event outlives this call: the thread may set it after a wait that ran out.
        const HANDLE thread = ::CreateThread(nullptr, 0, sessionEndThread, ready, 0, nullptr);
        if (thread == nullptr) {
            ::CloseHandle(ready);
            return;
        }
        constexpr DWORD kWindowWaitMs = 5000;
        ::WaitForSingleObject(ready, kWindowWaitMs);
        ::CloseHandle(thread);
    });
}

void onTerminateSignal(QObject* context, std::function<void()> handler) {
    std::lock_guard lock(receiversMutex);
    receivers.push_back({context, std::move(handler)});
    for (; pending > 0; --pending)
        deliver(receivers.back());
}

}  // namespace tolv
