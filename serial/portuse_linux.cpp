// Port use on Linux: the console list in sysfs, the open files and locks in /proc.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "serial/portuse.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

using DeviceNumber = std::pair<unsigned int, unsigned int>;  // major, minor

std::string readFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "4:64" as the kernel writes a `dev` file.
std::optional<DeviceNumber> parseDeviceNumber(const std::string& text) {
    unsigned int major = 0;
    unsigned int minor = 0;
    char colon = 0;
    std::istringstream in(text);
    if (in >> major >> colon >> minor && colon == ':')
        return DeviceNumber{major, minor};
    return std::nullopt;
}

bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A terminal's index, or -1 when `s` is none.
int indexOf(std::string_view s) {
    int value = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size() && value >= 0 ? value : -1;
}

// What is known of one port's device node.
struct Target {
    std::string name;  // as given
    std::string path;  // the node's path with links resolved, as /proc shows an open file
    std::optional<struct stat> st;
    int ptyIndex = -1;  // N of /dev/pts/N
};

// The device node a port name stands for: a short name is opened under devDir.
fs::path nodePath(const std::string& port, const SystemPaths& paths) {
    return !port.empty() && port.front() == '/' ? fs::path(port) : fs::path(paths.devDir) / port;
}

Target target(const std::string& port, const SystemPaths& paths) {
    Target t;
    t.name = port;
    const fs::path node = nodePath(port, paths);
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(node, ec);
    t.path = ec ? node.string() : resolved.string();
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0)
        t.st = st;
    const fs::path p(t.path);
    if (p.parent_path().filename() == "pts")
        t.ptyIndex = indexOf(p.filename().string());
    return t;
}

struct Consoles {
    std::set<std::string> names;
    std::set<DeviceNumber> numbers;
};

Consoles consoles(const SystemPaths& paths) {
    Consoles c;
    const fs::path classDir(paths.sysClassTty);
    std::istringstream active(readFirstLine(classDir / "console" / "active"));
    for (std::string name; active >> name;) {
        c.names.insert(name);
        if (const auto n = parseDeviceNumber(readFirstLine(classDir / name / "dev")))
            c.numbers.insert(*n);
    }
    // /dev/console itself leads to the same place.
    if (const auto n = parseDeviceNumber(readFirstLine(classDir / "console" / "dev")))
        c.numbers.insert(*n);
    return c;
}

// The device node `st` is the terminal this process runs in (see isOwnTerminal).
bool ownTerminal(const struct stat& st) {
    if (!S_ISCHR(st.st_mode))
        return false;
    // /dev/tty (5, 0) is the controlling terminal of whoever opens it, under a name of its own.
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0)
        return true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat own {};
        if (::isatty(fd) != 0 && ::fstat(fd, &own) == 0 && own.st_rdev == st.st_rdev)
            return true;
    }
#ifdef TIOCGDEV
    // The controlling terminal's own device, which /dev/tty stands for: the ioctl gives it.
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty >= 0) {
        unsigned int device = 0;
        const bool same = ::ioctl(tty, TIOCGDEV, &device) == 0 && device == st.st_rdev;
        ::close(tty);
        return same;
    }
#endif
    return false;
}

bool isConsole(const Target& t, const Consoles& c) {
    if (c.names.count(t.name) != 0)
        return true;
    if (!t.st || !S_ISCHR(t.st->st_mode))
        return false;
    return c.numbers.count({major(t.st->st_rdev), minor(t.st->st_rdev)}) != 0;
}

// The pseudo-terminal a master handle (/dev/ptmx) belongs to, from its fdinfo.
int masterIndex(const fs::path& fdinfo) {
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kKey = "tty-index:";
        if (line.rfind(kKey, 0) == 0) {
            const std::string value = line.substr(kKey.size());
            const auto first = value.find_first_not_of(" \t");
            return first == std::string::npos ? -1 : indexOf(std::string_view(value).substr(first));
        }
    }
    return -1;
}

bool isMasterLink(const std::string& link) {
    return link == "/dev/ptmx" || fs::path(link).filename() == "ptmx";
}

// Marks a port in use by process `pid`; the first process seen is named as its holder.
void markHeld(PortUse& use, const std::string& pid, const SystemPaths& paths) {
    use.inUse = true;
    if (!use.holder.empty() || !allDigits(pid))
        return;
    use.holder = "PID " + pid;
    const std::string name = readFirstLine(fs::path(paths.proc) / pid / "comm");
    if (!name.empty())
        use.holder += " (" + name + ")";
}

// Marks the targets another process has open. Processes that cannot be looked into are passed
// over: their files are not this user's to see.
void markOpenFiles(const std::vector<Target>& targets, const SystemPaths& paths,
                   std::vector<PortUse>& uses) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    fs::directory_iterator procIt(paths.proc, ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; procIt != end; procIt.increment(ec)) {
        if (ec)
            return;
        const std::string pid = procIt->path().filename().string();
        if (!allDigits(pid) || pid == self)
            continue;
        std::vector<std::string> links;
        std::set<int> masters;
        std::error_code fdEc;
        fs::directory_iterator fdIt(procIt->path() / "fd", fdEc);
        for (const fs::directory_iterator fdEnd; !fdEc && fdIt != fdEnd; fdIt.increment(fdEc)) {
            std::error_code linkEc;
            const std::string link = fs::read_symlink(fdIt->path(), linkEc).string();
            if (linkEc)
                continue;
            if (isMasterLink(link))
                masters.insert(masterIndex(procIt->path() / "fdinfo" / fdIt->path().filename()));
            links.push_back(link);
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Target& t = targets[i];
            if (t.ptyIndex >= 0 && masters.count(t.ptyIndex) != 0)
                continue;
            if (std::find(links.begin(), links.end(), t.path) != links.end())
                markHeld(uses[i], pid, paths);
        }
    }
}

// Marks the targets another process holds a lock on. /proc/locks names the file by its file
// system's device and inode: "1: FLOCK  ADVISORY  WRITE 4711 00:05:88 0 EOF".
void markLocks(const std::vector<Target>& targets, const SystemPaths& paths,
               std::vector<PortUse>& uses) {
    const std::string self = std::to_string(::getpid());
    std::ifstream in(fs::path(paths.proc) / "locks");
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") != std::string::npos)
            continue;  // waiting for a lock, not holding one
        std::istringstream words(line);
        std::string previous;
        for (std::string word; words >> word; previous = word) {
            unsigned int fsMajor = 0;
            unsigned int fsMinor = 0;
            unsigned long long inode = 0;
            char c1 = 0;
            char c2 = 0;
            std::istringstream id(word);
            if (!(id >> std::hex >> fsMajor >> c1 >> fsMinor >> c2 >> std::dec >> inode) ||
                c1 != ':' || c2 != ':' || !id.eof())
                continue;
            if (previous == self)
                break;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const auto& st = targets[i].st;
                if (st && major(st->st_dev) == fsMajor && minor(st->st_dev) == fsMinor &&
                    st->st_ino == inode)
                    markHeld(uses[i], previous, paths);
            }
            break;
        }
    }
}

}  // namespace

std::vector<PortUse> portUses(const std::vector<std::string>& ports, const SystemPaths& paths) {
    std::vector<PortUse> uses(ports.size());
    if (ports.empty())
        return uses;
    std::vector<Target> targets;
    targets.reserve(ports.size());
    for (const auto& port : ports)
        targets.push_back(target(port, paths));
    const Consoles c = consoles(paths);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        uses[i].console = isConsole(targets[i], c);
        uses[i].ownTerminal = targets[i].st && ownTerminal(*targets[i].st);
    }
    markOpenFiles(targets, paths, uses);
    markLocks(targets, paths, uses);
    return uses;
}

bool isControllingTerminalName(const std::string& port, const SystemPaths& paths) {
    const Target t = target(port, paths);
    struct stat tty {};
    return t.st && S_ISCHR(t.st->st_mode) &&
           ::stat((fs::path(paths.devDir) / "tty").c_str(), &tty) == 0 && S_ISCHR(tty.st_mode) &&
           tty.st_rdev == t.st->st_rdev;
}

bool isConsolePort(const std::string& port, const SystemPaths& paths) {
    return isConsole(target(port, paths), consoles(paths));
}

bool isOwnTerminal(const std::string& port, const SystemPaths& paths) {
    const Target t = target(port, paths);
    return t.st && ownTerminal(*t.st);
}

std::string portLinkName(const std::string& port, const SystemPaths& paths) {
    const Target t = target(port, paths);
    if (!t.st)
        return {};
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(paths.serialById, ec)) {
        struct stat st {};
        if (::stat(item.path().c_str(), &st) != 0)
            continue;
        // The same node, or another node of the same character device.
        const bool same =
            (st.st_dev == t.st->st_dev && st.st_ino == t.st->st_ino) ||
            (S_ISCHR(st.st_mode) && S_ISCHR(t.st->st_mode) && st.st_rdev == t.st->st_rdev);
        if (same)
            names.push_back(item.path().filename().string());
    }
    if (names.empty())
        return {};
    return *std::min_element(names.begin(), names.end());
}

}  // namespace tolv
