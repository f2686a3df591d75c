// Port use on Windows: nothing to mark (see serial/portuse.h).
#include "serial/portuse.h"

namespace tolv {

std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths&) {
    return std::vector<PortUse>(ports.size());
}

bool isConsolePort(const std::string&, const SystemPaths&) {
    return false;
}

bool isOwnTerminal(const std::string&, const SystemPaths&) {
    return false;
}

std::string portLinkName(const std::string&, const SystemPaths&) {
    return {};
}

}  // namespace tolv
