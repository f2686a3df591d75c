// Where the program's own files are on POSIX systems. Kept apart from the file I/O, which
// builds without Qt (the settings store's fuzz target links it alone).
#include <QCoreApplication>
#include <cstdlib>

#include "platform/folders.h"

namespace tolv {

namespace fs = std::filesystem;

std::string executablePath() {
    const QByteArray exe = QCoreApplication::applicationFilePath().toLocal8Bit();
    return std::string(exe.constData(), static_cast<std::size_t>(exe.size()));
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
