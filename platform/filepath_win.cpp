/*
 * Hands UTF-16 wide text across unchanged in both directions, so no code page takes part.
 */
#include "platform/filepath.h"

namespace tolv {

std::filesystem::path toFilePath(const QString& name) {
    return std::filesystem::path(name.toStdWString());
}

QString fromFilePath(const std::filesystem::path& path) {
    return QString::fromStdWString(path.native());
}

}  // namespace tolv
