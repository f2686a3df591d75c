// Whether a port is free for other programs: the exclusive lock the serial layer holds on a port
// in use, asked for as another program would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Opens `path` and tries its exclusive lock without waiting. A device that cannot be opened at
// all fails the test (and counts as not free).
inline bool lockableByOthers(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

}  // namespace testsupport
