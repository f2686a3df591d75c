/*
 * Looks through the --port values before a run and returns the first reason not to poll them, or
 * an empty string. Checks on the name alone come first for the whole list, then those of the
 * terminal, the console and duplicates, port by port.
 */
#include "cli/portchecks.h"

#include <cstdlib>

#include "platform/portname.h"
#include "serial/portuse.h"

namespace tolv::cli {

namespace {

SystemPaths systemPaths() {
    SystemPaths paths;
    // An empty variable counts as unset, so the default path of SystemPaths stays.
    if (const char* dir = std::getenv("TOLVAROCH_SYS_CLASS_TTY"); dir != nullptr && *dir != '\0')
        paths.sysClassTty = dir;
    return paths;
}

}  // namespace

std::string portsRefused(const Options& options) {
    for (const std::string& port : options.ports) {
        if (isControllingTerminalName(port))
            return "--port \"" + port +
                   "\" is the terminal of whichever program opens it, not a serial line to poll";
    }
    const SystemPaths paths = systemPaths();
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        const std::string& port = options.ports[i];
        if (isOwnTerminal(port))
            return "--port \"" + port +
                   "\" is the terminal this program runs in, not a serial line to poll";
        // The kernel's messages and a login may wait there: the requests would go to them.
        if (!options.force && isConsolePort(port, paths))
            return "--port \"" + port +
                   "\" is the system console; give --force to poll it all the same";
        // Comparing with earlier ports only looks at each pair once and names the two in
        // command-line order.
        for (std::size_t j = 0; j < i; ++j) {
            if (samePortDevice(options.ports[j], port))
                return "--port \"" + options.ports[j] + "\" and --port \"" + port +
                       "\" are the same port";
        }
    }
    return {};
}

}  // namespace tolv::cli
