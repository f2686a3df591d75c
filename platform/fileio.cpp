// Settings file I/O that is the same on every OS.
#include <algorithm>
#include <string>

#include "platform/fileio.h"

namespace tolv {

// Strips the name from both ends: "a.ini.812-3.tmp" with base "a.ini" leaves "812-3", so *pid
// becomes 812. *pid is written only on a match.
bool isTempFileOf(std::string_view name, std::string_view base, unsigned long* pid) {
    // The length test comes first, so name[base.size()] is in range.
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
        return false;
    }
    name.remove_prefix(base.size() + 1);
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    name.remove_suffix(kSuffix.size());
    const auto dash = name.find('-');
    if (dash == name.npos)
        return false;
    const std::string_view pidText = name.substr(0, dash);
    const std::string_view counterText = name.substr(dash + 1);
    // The limit of ten digits also keeps std::stoull() below from throwing on overflow.
    const auto allDigits = [](std::string_view t) {
        return !t.empty() && t.size() <= 10 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!allDigits(pidText) || !allDigits(counterText))
        return false;
    // Ten digits may pass 32 bits; no process has such a number.
    const unsigned long long value = std::stoull(std::string(pidText));
    // 0 is no single process: kill() would take it as the caller's own process group.
    if (value == 0 || value > 0xFFFFFFFFull)
        return false;
    *pid = static_cast<unsigned long>(value);
    return true;
}

}  // namespace tolv
