// Port use on Windows: nothing to mark (see serial/portuse.h).
#include "serial/portuse.h"

#include "common/asciicase.h"

namespace tolv {

std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths&) {
    return std::vector<PortUse>(ports.size());
}

bool isControllingTerminalName(const std::string& port, const SystemPaths&) {
    const std::string_view name =
        port.rfind(R"(\\.\)", 0) == 0 ? std::string_view(port).substr(4) : std::string_view(port);
    return sameAsciiCaseBlind(name, "CON") || sameAsciiCaseBlind(name, "CONIN$") ||
           sameAsciiCaseBlind(name, "CONOUT$");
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
