// The serial layer reaching up to the window: must not build.
#include "serial/worker.h"
#include "ui/fMain.h"
