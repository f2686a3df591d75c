// What the runner tells the user beside the run's output: a line on standard error.
#pragma once

#include <string>

#include "report/output.h"

namespace tolv::cli {

// "tolvaroch-cli: MESSAGE" on standard error.
void complain(const std::string& message);

// complain(), then `status` for main() to return.
int fail(const std::string& message, int status = kExitUsage);

}  // namespace tolv::cli
