#include <pthread.h>

#include <string>

#include "platform/threadname.h"

namespace tolv {

void nameCurrentThread(const char* name) {
    // The kernel refuses a longer name outright rather than cutting it.
    constexpr std::size_t kLongest = 15;
    const std::string cut = std::string(name).substr(0, kLongest);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace tolv
