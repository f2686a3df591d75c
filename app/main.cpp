// Program entry: the application object, the main window, the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/core/termsignals.h"
#include "ui/fMain.h"

int main(int argc, char** argv) {
    // SIGTERM and SIGINT close the window as the user would, so the settings are saved and the
    // port is released properly.
    tolv::catchTerminateSignals();
    QApplication app(argc, argv);
    auto* window = new tolv::TfrmMain();
    tolv::onTerminateSignal(window, [window] { window->close(); });
    window->show();
    QApplication::exec();
    const bool workerEnded = window->FormDestroy();
    delete window;
    if (!workerEnded) {
        // The worker did not stop in time and may still be inside a port call. The settings are
        // saved and the port is closed; leave without running destructors it could race with.
        std::fprintf(stderr, "tolvaroch: serial worker did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
