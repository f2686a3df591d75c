// A piece of a test run under a file-size limit. The limit binds the whole process, so the piece
// runs in a forked child of the (single-threaded) test, with SIGXFSZ ignored as the programs
// ignore it: a write past the limit then fails with EFBIG instead of killing the process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// What `body` returned in the child, or nothing when the child did not end normally (it may
// _exit() with a non-zero status to say it could not even begin).
inline std::optional<std::string> reportUnderFileSizeLimit(rlim_t limitBytes,
                                                           const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limitBytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        const std::string out = body();
        const ssize_t written = ::write(report[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 2);
    }
    ::close(report[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return got;
}

}  // namespace testsupport
