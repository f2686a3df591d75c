// Program entry: the application object, the main window, the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/terminate.h"
#include "ui/fMain.h"

int main(int argc, char** argv) {
    tolv::catchTerminate();
    QApplication app(argc, argv);
    auto* window = new tolv::TfrmMain();
    tolv::closeOnTerminate(window);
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
