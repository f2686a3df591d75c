// SIGTERM and SIGINT (a logout, Ctrl+C, `kill`) turned into a call on the event loop's thread,
// where ending a run or closing the window is safe. On Windows: Ctrl+C, Ctrl+Break and closing
// the console window, when the program has one, and for the runner the end of the session.
#pragma once

#include <QObject>
#include <functional>

namespace tolv {

// Installs the handlers. Call first thing in main(): a signal that comes before the event loop
// runs waits in a pipe and is served once it does.
void catchTerminateSignals();

// `handler` runs on `context`'s thread for each signal caught, for as long as `context` lives.
void onTerminateSignal(QObject* context, std::function<void()> handler);

// For a program without windows of its own (the runner): the end of the user's session (log-off,
// shut-down, a restart for an update) counts as a terminate signal too. On POSIX systems SIGTERM
// tells of it already. On Windows a console program that loads user32 (Qt does) gets no console
// event for it, and only a top-level window hears of it: this makes a hidden one, on a thread of
// its own, and returns once it is there.
void catchSessionEnd();

#ifdef _WIN32
// What the system calls on a thread of its own for a console event (CTRL_*_EVENT); returns
// whether the event was taken. For a closing console it returns only when the process has not
// ended within a bound.
int handleConsoleEvent(unsigned long event);

// What the hidden window answers to the session's end, on its thread: WM_QUERYENDSESSION is a
// terminate signal and is agreed to; WM_ENDSESSION ending the session is one too (unless the
// query was) and returns only when the process has not ended within a bound, since the system
// may end it as soon as it returns; WM_ENDSESSION calling it off changes nothing. Other
// messages: -1, not taken.
long long handleSessionEndMessage(unsigned int message, unsigned long long wParam);
// The window class of the hidden window.
inline constexpr wchar_t kSessionEndWindowClass[] = L"TolvarochSessionEnd";
#endif

}  // namespace tolv
