/*
 * Writes the runner's prefixed error lines, with fail going through complain and handing the
 * caller's status back unchanged.
 */
#include "cli/messages.h"

#include <cstdio>

#include "platform/textout.h"

namespace tolv::cli {

void complain(const std::string& message) {
    writeText(stderr, "tolvaroch-cli: " + message + "\n");
}

int fail(const std::string& message, int status) {
    complain(message);
    return status;
}

}  // namespace tolv::cli
