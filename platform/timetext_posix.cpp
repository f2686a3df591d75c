/*
 * Gets local time through localtime_r, which fills the caller's own struct rather than a shared
 * one.
 */
#include <ctime>

#include "platform/timetext.h"

namespace tolv {

std::string logTimeText() {
    const std::tm local = localTime(std::time(nullptr));
    char text[16] = {};
    // The length is 8 for a time such as 09:41:07.
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return {text, length};
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace tolv
