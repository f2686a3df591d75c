// The simulator's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/device.h"

namespace devsim {

// One unplug: at `atMs` after the start the device goes away, `awayMs` later it is back.
struct Unplug {
    int atMs = 0;
    int awayMs = 0;
};

struct CommandLine {
    Options options;
    std::optional<std::string> port;  // serve a named port instead of a new pty
    // Serve the pty behind this symlink, which follows the device through unplugs as a udev
    // by-id link does: gone while it is away, pointing at the new pty when it is back.
    std::optional<std::string> link;
    std::vector<Unplug> unplugs;  // in time order, none overlapping
    bool verbose = false;
    bool help = false;
};

// Options take their value as the next argument or after '=' ("--delay 600", "--delay=600").
// Returns the parsed line, or sets error and returns nothing.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string& error);

std::string usageText(const std::string& program);

}  // namespace devsim
