// The control: the writers of a run's results with every layer below them, which must build.
#include "common/escape.h"
#include "platform/fileio.h"
#include "poll/pollcycle.h"
#include "report/output.h"
#include "serial/worker.h"
#include "session/pollsession.h"
