// The lowest layer reaching up to the settings: must not build.
#include "common/escape.h"
#include "settings/inistore.h"
