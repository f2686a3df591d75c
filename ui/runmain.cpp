#include "ui/runmain.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/processstart.h"
#include "platform/termsignals.h"

namespace tolv {

int runMainWindow(int& argc, char** argv, MainWindowEnv env) {
    prepareProcess();
    // SIGTERM and SIGINT close the window as the user would, without the question a run would
    // bring, so the settings are saved, the run's summary written and the port released.
    catchTerminateSignals();
    QApplication app(argc, argv);
    auto* window = new TfrmMain(std::move(env));
    onTerminateSignal(window, [window] { window->closeUnasked(); });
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

}  // namespace tolv
