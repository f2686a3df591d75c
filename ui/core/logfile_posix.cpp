// The event log's files on POSIX systems. A file in use is held with a shared flock(): the lock
// goes with the descriptor, so a crashed instance never leaves a file held.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ui/core/logfile.h"
#include "ui/core/sessionlog.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

LogFile::~LogFile() {
    close();
}

bool LogFile::createNew(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    ::flock(fd, LOCK_SH | LOCK_NB);
    handle_ = fd;
    end_ = 0;
    return true;
}

bool LogFile::openToWrite(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    handle_ = fd;
    end_ = static_cast<std::uint64_t>(std::max<off_t>(::lseek(fd, 0, SEEK_END), 0));
    return true;
}

bool LogFile::isOpen() const {
    return handle_ >= 0;
}

bool LogFile::append(std::string_view first, std::string_view second) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t n = ::writev(fdOf(handle_), next, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        std::size_t done = static_cast<std::size_t>(n);
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    end_ += first.size() + second.size();
    return true;
}

bool LogFile::truncate(std::uint64_t size) {
    if (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) != 0) {
        error_ = errno;
        return false;
    }
    end_ = size;
    return true;
}

long long LogFile::readAt(std::uint64_t offset, char* out, std::size_t length) const {
    for (;;) {
        const ssize_t n = ::pread(fdOf(handle_), out, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

void LogFile::syncData() const {
    ::fdatasync(fdOf(handle_));
}

bool LogFile::sameFile(const LogFile& other) const {
    struct stat a {};
    struct stat b {};
    return isOpen() && other.isOpen() && ::fstat(fdOf(handle_), &a) == 0 &&
           ::fstat(fdOf(other.handle_), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool LogFile::namedBy(const fs::path& path) const {
    struct stat open {};
    struct stat named {};
    return ::fstat(fdOf(handle_), &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint64_t LogFile::size() const {
    struct stat st {};
    return ::fstat(fdOf(handle_), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool LogFile::heldBySession() const {
    // A session holds its file with a shared lock, and flock() locks of separate opens of the
    // same file conflict even within one process.
    if (::flock(fdOf(handle_), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fdOf(handle_), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool LogFile::close() {
    if (handle_ < 0) {
        return true;
    }
    const int fd = fdOf(handle_);
    handle_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

int makeFolder(const fs::path& path) {
    // Owner only: the log may show what a device sent.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

bool removeUnheldFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // The writer of a file in use holds a shared lock on it, so this one fails.
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

const char* const kNoLogFolder = "no home folder (HOME is not set)";

fs::path defaultLogFolder() {
    // Relative paths in XDG variables are to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return fs::path(state) / "tolvaroch";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return fs::path(home) / ".local" / "state" / "tolvaroch";
    }
    return {};
}

}  // namespace tolv
