#include <QTime>

#include "platform/timetext.h"

namespace tolv {

std::string logTimeText() {
    const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    return std::string(time.constData(), static_cast<std::size_t>(time.size()));
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace tolv
