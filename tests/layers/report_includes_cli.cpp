// The writers of a run's results reaching up to the runner: must not build.
#include "cli/runner.h"
#include "report/output.h"
