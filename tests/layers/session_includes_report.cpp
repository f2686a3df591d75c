// The poll session reaching up to the writers of its results: must not build.
#include "report/output.h"
#include "session/pollsession.h"
