// The log layer reaching up to the poll session: must not build.
#include "log/logstore.h"
#include "session/pollsession.h"
