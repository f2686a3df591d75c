/*
 * Looks at, opens and empties output files through POSIX calls. The look and the port lookup build
 * identities with one helper, so their results compare as plain text. Opening checks the
 * descriptor rather than the name, which may lead elsewhere since the look, and leaves old content
 * for the separate emptying step.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/outputfile.h"

namespace tolv {

namespace {

// Two nodes with different inodes can stand for one device, so a character device goes by its
// device number.
std::string identityOf(const struct stat& st) {
    if (S_ISCHR(st.st_mode))
        return "device " + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev));
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool usable(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

constexpr const char* kUnusable = "neither a regular file nor a device";

}  // namespace

OutputTarget lookAtOutput(const std::string& name) {
    OutputTarget target;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path absolute = fs::absolute(name, ec);
        // Resolves the part of the path that exists and keeps the rest, so a missing file under a
        // linked folder gets its real location.
        const fs::path resolved = ec ? absolute : fs::weakly_canonical(absolute, ec);
        target.identity = "path " + (ec ? absolute : resolved).lexically_normal().string();
        return target;
    }
    target.kind = S_ISREG(st.st_mode)   ? OutputTarget::Kind::File
                  : S_ISCHR(st.st_mode) ? OutputTarget::Kind::Device
                                        : OutputTarget::Kind::Other;
    target.identity = identityOf(st);
    return target;
}

std::string portIdentity(const std::string& port) {
    if (port.empty())
        return {};
    struct stat st {};
    if (::stat((port.front() == '/' ? port : "/dev/" + port).c_str(), &st) != 0)
        return {};
    return identityOf(st);
}

std::FILE* openOutput(const std::string& name, bool append, std::string* error) {
    // With O_NONBLOCK, a FIFO without a reader fails at once instead of waiting; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(
        name.c_str(),
        O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !usable(st)) {
        *error = kUnusable;
        ::close(fd);
        return nullptr;
    }
    // Writes may wait again, as on any file: only the open had to be kept from it.
    const int flags = ::fcntl(fd, F_GETFL);
    // Unlike fopen, fdopen with "wb" does not truncate, so the old content survives.
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
                          ? nullptr
                          : ::fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool emptyOutput(std::FILE* file, std::string* error) {
    struct stat st {};
    const int fd = ::fileno(file);
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    // The file position stays where it is, so call this before writing: without append, a later
    // write would leave a gap of zeros.
    if (::ftruncate(fd, 0) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tolv
