/*
 * Formats the current local time of day as 24-hour text such as "09:05:07".
 */
#include <QTime>

#include "ui/core/timetext.h"

namespace tolv {

std::string logTimeText() {
    const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    return std::string(time.constData(), static_cast<std::size_t>(time.size()));
}

}  // namespace tolv
