/*
 * Puts bare port names under /dev and compares two ports by the device their nodes stand for.
 */
#include <sys/stat.h>

#include "platform/portname.h"

namespace tolv {

std::string portKey(const std::string& port) {
    return !port.empty() && port.front() == '/' ? port : "/dev/" + port;
}

bool samePortDevice(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // st_rdev is the device behind the node; stat follows links, and a failed one gives false.
    return ::stat(portKey(a).c_str(), &first) == 0 && ::stat(portKey(b).c_str(), &second) == 0 &&
           S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace tolv
