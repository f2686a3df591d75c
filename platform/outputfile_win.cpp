/*
 * Finds out what an output name leads to on Windows, opens it for writing and cuts an open file to
 * length zero. Output names and port names go through the same full-path step, so their identities
 * can be compared as plain strings. Opening asks for no truncation; cutting the file is the
 * separate job of emptyOutput, which works on the stream openOutput returned.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "platform/outputfile.h"
#include "platform/wintext_win.h"

namespace tolv {

namespace {

// The full path as the system makes it, upper case (names are case-blind): a reserved device
// name such as COM3, in any folder, comes out as \\.\COM3, the port it opens.
std::string fullName(const std::wstring& name) {
    // The sizing call counts the closing null and the filling call does not: C:\a.txt gives 9,
    // then 8.
    const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    // A second result of `size` or more means the buffer was too small, so it counts as a failure
    // and the name as given stands in.
    full.resize(length > 0 && length < size ? length : 0);
    if (full.empty())
        full = name;
    for (wchar_t& ch : full)
        ch = static_cast<wchar_t>(std::towupper(ch));
    return toUtf8(full);
}

bool isDevicePath(const std::string& full) {
    return full.rfind(R"(\\.\)", 0) == 0;
}

}  // namespace

OutputTarget lookAtOutput(const std::string& name) {
    OutputTarget target;
    target.identity = fullName(toWide(name));
    if (isDevicePath(target.identity)) {
        target.kind = OutputTarget::Kind::Device;
        return target;
    }
    const DWORD attributes = ::GetFileAttributesW(toWide(name).c_str());
    // Without readable attributes the kind stays as OutputTarget initialises it; the identity is
    // set already.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return target;
    target.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OutputTarget::Kind::Other
                                                               : OutputTarget::Kind::File;
    return target;
}

std::string portIdentity(const std::string& port) {
    if (port.empty())
        return {};
    // The prefix goes on first because only COM1 to COM9 are reserved names; a bare COM12 would
    // resolve to a file in the current folder.
    return fullName(toWide(isDevicePath(port) ? port : R"(\\.\)" + port));
}

std::FILE* openOutput(const std::string& name, bool append, std::string* error) {
    const int fd =
        ::_wopen(toWide(name).c_str(),
                 _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : 0),
                 _S_IREAD | _S_IWRITE);
    // errno is read before _close below, which may change it. Once _fdopen succeeds, the stream
    // owns the descriptor.
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        ::_close(fd);
    }
    return file;
}

bool emptyOutput(std::FILE* file, std::string* error) {
    const int fd = ::_fileno(file);
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // Pipes, consoles and ports have no length to cut, so they count as done.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return true;
    // _chsize_s returns its error code, so errno is not needed.
    if (const errno_t err = ::_chsize_s(fd, 0); err != 0) {
        *error = std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace tolv
