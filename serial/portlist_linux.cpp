// The port list on Linux: serial ports found from sysfs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "serial/portlist.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

bool pathPresent(const fs::path& p) {
    std::error_code ec;
    // The link itself counts: sysfs `device` links always resolve on a real system, and a fake
    // tree need not carry the whole device hierarchy.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A serial-core UART reports its port type; 0 (PORT_UNKNOWN) marks a placeholder without
// hardware. Unreadable counts as placeholder: better to hide a port than to offer one that
// cannot be opened.
bool isPlaceholderType(const fs::path& typeFile) {
    std::ifstream in(typeFile);
    std::string value;
    if (!in || !std::getline(in, value))
        return true;
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return true;
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1) == "0";
}

bool isVirtual(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec)) {
        const auto target = fs::read_symlink(entry.path(), ec);
        if (ec)
            return true;
        return target.generic_string().find("/virtual/") != std::string::npos;
    }
    // Very old kernels kept real directories here; their resolved path tells the same.
    const auto resolved = fs::canonical(entry.path(), ec);
    return !ec && resolved.generic_string().find("/virtual/") != std::string::npos;
}

}  // namespace

std::vector<std::string> listSerialPorts(const std::string& sysClassTty,
                                         const std::string& devDir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(sysClassTty, ec);
    if (ec)
        return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return {};
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (isVirtual(entry))
            continue;
        if (!pathPresent(entry.path() / "device"))
            continue;
        const auto typeFile = entry.path() / "type";
        if (pathPresent(typeFile) && isPlaceholderType(typeFile))
            continue;
        if (!pathPresent(fs::path(devDir) / name))
            continue;
        names.push_back(name);
    }
    if (ec)
        return {};
    sortNames(names);
    return names;
}

std::vector<std::string> stableLinkFolders() {
    return {"/dev/serial/by-id", "/dev/serial/by-path"};
}

std::string stablePortPath(const std::string& port, const std::vector<std::string>& linkFolders) {
    if (port.empty())
        return port;
    const fs::path device = port.front() == '/' ? fs::path(port) : fs::path("/dev") / port;
    std::error_code ec;
    if (fs::is_symlink(device, ec))
        return port;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return port;
    for (const std::string& folder : linkFolders) {
        std::vector<fs::path> links;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec))
                links.push_back(it->path());
        }
        ec.clear();
        std::sort(links.begin(), links.end());
        for (const fs::path& link : links) {
            const fs::path points = fs::canonical(link, ec);
            if (!ec && points == target)
                return link.string();
        }
    }
    return port;
}

}  // namespace tolv
