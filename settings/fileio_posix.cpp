// Settings file I/O on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "settings/fileio.h"

namespace tolv {

namespace {

std::string reasonOf(int err) {
    return std::generic_category().message(err);
}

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
        *reason = reasonOf(err);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *reason = reasonOf(errno);
        return ReadResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = reasonOf(EISDIR);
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
            *reason = reasonOf(errno);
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
        return fail(reasonOf(err));
    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return fail(reasonOf(EISDIR));
        if (!S_ISREG(old.st_mode))
            return fail("not a regular file");
        if (readOnly(target, old))
            return fail("it is read-only, so it is left as it is");
        exists = true;
    } else if (errno != ENOENT) {
        return fail(reasonOf(errno));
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
        return fail(reasonOf(errno));
    Fd file(fd);
    auto abandon = [&](const std::string& why) {
        if (file.get() >= 0)
            file.close();
        ::unlink(temp.c_str());
        return fail(why);
    };

    if (exists) {
        // Owner first: changing the owner may clear set-id bits that fchmod then restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] int ignored = ::fchown(file.get(), old.st_uid, old.st_gid);
        }
        if (::fchmod(file.get(), old.st_mode & 07777) != 0)
            return abandon(reasonOf(errno));
    }
    if ((err = writeAll(file.get(), text)) != 0)
        return abandon(reasonOf(err));
    if (::fsync(file.get()) != 0)
        return abandon(reasonOf(errno));
    if ((err = file.close()) != 0)
        return abandon(reasonOf(err));
    if (beforeCommit && !beforeCommit(temp))
        return abandon("interrupted before replacing it");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(reasonOf(errno));
    syncFolder(target);
    return true;
}

}  // namespace tolv
