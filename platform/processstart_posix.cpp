/*
 * Sets up the process's standard descriptors, signal and file limit, and counts how many more
 * files fit under that limit.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/processstart.h"

namespace tolv {

void prepareProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means the descriptor is closed.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor, which is `fd`: the ones below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0)
            return;
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // A soft limit of 1024 becomes 4096 under a hard limit of 4096, and 65536 under one of
    // 1048576.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kOpenFilesWanted &&
        limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kOpenFilesWanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);  // without it, the run's check says what fits
    }
}

std::size_t filesLeftToOpen() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    // Stays 0 when neither directory can be listed, and the whole limit is then reported as left.
    std::size_t open = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        dir = ::opendir("/dev/fd");
    if (dir != nullptr) {
        // Skips "." and ".."; the other entries are one per open descriptor.
        while (const dirent* entry = ::readdir(dir))
            open += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
        open -= open > 0 ? 1 : 0;  // the listing's own
    }
    const auto most = static_cast<std::size_t>(limit.rlim_cur);
    // The sizes are unsigned, so a count above the limit would wrap round without this test.
    return most > open ? most - open : 0;
}

}  // namespace tolv
