/*
 * Reduces a port name to an upper-case key without its device prefix: \\.\com3 and COM3 both give
 * COM3.
 */
#include <cctype>

#include "platform/portname.h"

namespace tolv {

std::string portKey(const std::string& port) {
    // Both prefixes are four characters long, which substr(4) relies on.
    const bool device = port.rfind(R"(\\.\)", 0) == 0 || port.rfind(R"(\\?\)", 0) == 0;
    std::string key = device ? port.substr(4) : port;
    for (char& ch : key)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return key;
}

bool samePortDevice(const std::string&, const std::string&) {
    return false;
}

}  // namespace tolv
