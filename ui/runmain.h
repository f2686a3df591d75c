// The program's main(): the application object, the main window, the event loop and the end of
// the process. The tool and its demo both run through here, so they start, save and stop alike.
#pragma once

#include "ui/fMain.h"

namespace tolv {

// Runs the window with `env` until it is closed by the user, SIGTERM or SIGINT (a logout,
// Ctrl+C in the terminal), then shuts it down: settings saved, port released. Returns the
// process's exit code; leaves the process itself when the worker did not stop in time.
int runMainWindow(int& argc, char** argv, MainWindowEnv env = {});

}  // namespace tolv
