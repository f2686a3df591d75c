// Where the program's own files are on Linux, where /proc names the running executable. Kept
// apart from the file I/O: the settings store's fuzz target links that alone.
#include <cstdlib>
#include <system_error>

#include "platform/folders.h"

namespace tolv {

namespace fs = std::filesystem;

std::string executablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

namespace {

// The program's folder under the XDG base directory `variable` names, else under `fallback` in
// the home folder.
fs::path xdgFolder(const char* variable, const fs::path& fallback) {
    // Relative paths in XDG variables are to be ignored.
    const char* base = std::getenv(variable);
    if (base != nullptr && base[0] == '/')
        return fs::path(base) / "tolvaroch";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fs::path(home) / fallback / "tolvaroch";
    return {};
}

}  // namespace

const char* const kNoLogFolder = "no home folder (HOME is not set)";

fs::path defaultLogFolder() {
    return xdgFolder("XDG_STATE_HOME", fs::path(".local") / "state");
}

fs::path defaultConfigFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

}  // namespace tolv
