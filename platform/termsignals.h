// SIGTERM and SIGINT (a logout, Ctrl+C, `kill`) turned into a call on the event loop's thread,
// where ending a run or closing the window is safe. On Windows: Ctrl+C, Ctrl+Break and closing
// the console window, when the program has one.
#pragma once

#include <QObject>
#include <functional>

namespace tolv {

// Installs the handlers. Call first thing in main(): a signal that comes before the event loop
// runs waits in a pipe and is served once it does.
void catchTerminateSignals();

// `handler` runs on `context`'s thread for each signal caught, for as long as `context` lives.
void onTerminateSignal(QObject* context, std::function<void()> handler);

#ifdef _WIN32
// What the system calls on a thread of its own for a console event (CTRL_*_EVENT); returns
// whether the event was taken. For a closing console it returns only when the process has not
// ended within a bound.
int handleConsoleEvent(unsigned long event);
#endif

}  // namespace tolv
