// The poll session reaching up to one of its views: must not build.
#include "cli/runner.h"
#include "session/pollsession.h"
