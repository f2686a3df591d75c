// Bytes and Qt's text, one byte per character: the program keeps what a device sent, and the
// texts it shows, as bytes, each shown as its Latin-1 character. For the code built with Qt.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace tolv {

inline QString latin1(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Characters beyond Latin-1 become '?'.
inline std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace tolv
