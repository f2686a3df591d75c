// Program entry: the application object, the main window, the event loop.
#include "ui/runmain.h"

int main(int argc, char** argv) {
    return tolv::runMainWindow(argc, argv);
}
