// The --port values looked at before any is opened: ports that are no serial line to poll, or
// that another --port names already. Plain C++.
#pragma once

#include <string>

#include "cli/options.h"

namespace tolv::cli {

// Why the options' ports cannot be polled, as a usage error; empty when they can.
// TOLVAROCH_SYS_CLASS_TTY names another tree than /sys/class/tty for where the system lists its
// consoles, so that a test can make a pseudo-terminal the console without touching the
// machine's own.
std::string portsRefused(const Options& options);

}  // namespace tolv::cli
