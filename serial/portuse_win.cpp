// Port use on Windows: nothing to mark (see serial/portuse.h).
#include "serial/portuse.h"

namespace tolv {

std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths&) {
    return std::vector<PortUse>(ports.size());
}

bool isOwnTerminal(const std::string&) {
    return false;
}

std::string portLinkName(const std::string&, const SystemPaths&) {
    return {};
}

}  // namespace tolv
