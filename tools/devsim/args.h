// The simulator's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/device.h"

namespace devsim {

struct CommandLine {
    Options options;
    std::optional<std::string> port;  // serve a named port instead of a new pty
    bool verbose = false;
    bool help = false;
};

// Options take their value as the next argument or after '=' ("--delay 600", "--delay=600").
// Returns the parsed line, or sets error and returns nothing.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string& error);

std::string usageText(const std::string& program);

}  // namespace devsim
