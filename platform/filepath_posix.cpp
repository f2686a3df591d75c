/*
 * Converts names with Qt's own file name encoding in both directions, so both sides agree on the
 * bytes.
 */
#include <QFile>

#include "platform/filepath.h"

namespace tolv {

std::filesystem::path toFilePath(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString fromFilePath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace tolv
