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

const char* const kNoLogFolder = "no home folder (HOME is not set)";

fs::path defaultLogFolder() {
    // Relative paths in XDG variables are to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return fs::path(state) / "tolvaroch";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "state" / "tolvaroch";
    return {};
}

}  // namespace tolv
