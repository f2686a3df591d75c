// The running program's own path on POSIX systems. Kept apart from the file I/O so that the
// settings store builds without Qt (the fuzz target links it alone).
#include <QCoreApplication>

#include "settings/fileio.h"

namespace tolv {

std::string executablePath() {
    const QByteArray exe = QCoreApplication::applicationFilePath().toLocal8Bit();
    return std::string(exe.constData(), static_cast<std::size_t>(exe.size()));
}

}  // namespace tolv
