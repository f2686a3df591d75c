// The file primitives on POSIX systems. A log file in use is held with a shared flock(): the
// lock goes with the descriptor, so a crashed instance never leaves a file held.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/errortext.h"
#include "platform/fileio.h"

namespace tolv {

namespace {

// Closes the descriptor on every path, retrying only the calls that may be interrupted.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Returns 0 or the errno of a failed close, which for a written file can mean lost data.
    int close() {
        int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;  // no progress and no error: retrying would spin
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The folder part of a path including its trailing "/", or "" for a bare name.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == path.npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links so that the save replaces the file a link points to rather than the
// link itself. A dangling link resolves to the missing target, which the save then creates.
bool resolveLinks(const std::string& name, std::string* target, int* err) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) {
                *err = errno;
                return false;
            }
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed under us and grew
        }
        if (link.empty() || link.front() != '/')
            link.insert(0, folderOf(path));
        path = std::move(link);
    }
    *err = ELOOP;
    return false;
}

// A file without any write bit is read-only for everyone, root included, although open() would
// let root write it; otherwise the system says whether this process may write it.
bool readOnly(const std::string& path, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

void syncFolder(const std::string& file) {
    std::string folder = folderOf(file);
    if (folder.empty())
        folder = ".";
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the rename is done; a folder that cannot be synced does not undo it.
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Removes the temporary files of saves of `target` whose process has died during the save (a
// kill in the middle of writing). Another process's save still under way keeps its file.
void removeStaleTempFiles(const std::string& target) {
    std::string folder = folderOf(target);
    const std::string base = target.substr(folder.size());
    if (folder.empty())
        folder = "./";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;  // best effort: the save itself does not depend on it
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long writer = 0;
        if (!isTempFileOf(entry->d_name, base, &writer) ||
            writer > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
            continue;
        const auto pid = static_cast<pid_t>(writer);
        if (pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;  // alive, or not ours to judge
        stale.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(name.c_str());
    }
}

}  // namespace

ReadResult readWholeFile(const std::string& name, std::size_t maxSize, std::string* content,
                         std::string* reason) {
    // O_NONBLOCK so that a FIFO or device put in place of the file cannot block us in open().
    Fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return ReadResult::Missing;
        *reason = systemErrorText(err);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *reason = systemErrorText(errno);
        return ReadResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = systemErrorText(EISDIR);
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        return ReadResult::Failed;
    }
    content->clear();
    if (static_cast<std::uintmax_t>(st.st_size) > maxSize)
        return ReadResult::TooLarge;
    content->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const std::size_t room = maxSize - content->size();
        const ssize_t n = ::read(fd.get(), buffer, room < sizeof buffer ? room + 1 : sizeof buffer);
        if (n > 0) {
            if (static_cast<std::size_t>(n) > room) {
                content->clear();
                return ReadResult::TooLarge;
            }
            content->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return ReadResult::Ok;
        } else if (errno != EINTR) {
            *reason = systemErrorText(errno);
            return ReadResult::Failed;
        }
    }
}

bool replaceFile(const std::string& name, std::string_view text,
                 const std::function<bool(const std::string& tempName)>& beforeCommit,
                 std::string* reason) {
    const auto fail = [&](std::string why) {
        *reason = std::move(why);
        return false;
    };
    std::string target;
    int err = 0;
    if (!resolveLinks(name, &target, &err))
        return fail(systemErrorText(err));
    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return fail(systemErrorText(EISDIR));
        if (!S_ISREG(old.st_mode))
            return fail("not a regular file");
        if (readOnly(target, old))
            return fail("it is read-only, so it is left as it is");
        exists = true;
    } else if (errno != ENOENT) {
        return fail(systemErrorText(errno));
    }

    removeStaleTempFiles(target);

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + '.' + std::to_string(::getpid()) + '-' + std::to_string(counter++) + ".tmp";
        // 0666 lets the umask decide for a new file, as for any file the user creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(systemErrorText(errno));
    Fd file(fd);
    auto abandon = [&](const std::string& why) {
        if (file.get() >= 0)
            file.close();
        ::unlink(temp.c_str());
        return fail(why);
    };

    if (exists) {
        // Owner first: changing the owner may clear set-id bits that fchmod then restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            [[maybe_unused]] int ignored = ::fchown(file.get(), old.st_uid, old.st_gid);
        if (::fchmod(file.get(), old.st_mode & 07777) != 0)
            return abandon(systemErrorText(errno));
    }
    if ((err = writeAll(file.get(), text)) != 0)
        return abandon(systemErrorText(err));
    if (::fsync(file.get()) != 0)
        return abandon(systemErrorText(errno));
    if ((err = file.close()) != 0)
        return abandon(systemErrorText(err));
    if (beforeCommit && !beforeCommit(temp))
        return abandon("interrupted before replacing it");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(systemErrorText(errno));
    syncFolder(target);
    return true;
}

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
            if (errno == EINTR)
                continue;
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
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool LogFile::syncData() const {
    return ::fdatasync(fdOf(handle_)) == 0;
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
    if (handle_ < 0)
        return true;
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
    if (fd < 0)
        return false;
    // The writer of a file in use holds a shared lock on it, so this one fails.
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::string fileNameKey(std::string_view name) {
    return std::string(name);
}

}  // namespace tolv
