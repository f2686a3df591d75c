#include <QTime>

#include "common/latin1.h"
#include "platform/timetext.h"

namespace tolv {

std::string logTimeText() {
    return latin1(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace tolv
