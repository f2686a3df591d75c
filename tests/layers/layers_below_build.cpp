// The control: the poll session with every layer below it, which must build.
#include "common/escape.h"
#include "platform/fileio.h"
#include "poll/pollcycle.h"
#include "serial/worker.h"
#include "session/pollsession.h"
