// Closing the window as the user would when the system asks the program to end, so the settings
// are saved and the port is released properly.
#pragma once

class QWidget;

namespace tolv {

// Installed first thing in main(), before the application object exists; a request that comes
// before the window does waits until closeOnTerminate().
void catchTerminate();
// From now on such a request closes `window`.
void closeOnTerminate(QWidget* window);

}  // namespace tolv
