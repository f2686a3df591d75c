// The event log's files on Windows.
//
// A file in use is held by its share mode: the writer lets others read it but not write or
// delete it (no FILE_SHARE_DELETE), so DeleteFileW of another instance's file fails with a
// sharing violation. The system checks that in the same step as the deletion, so there is no
// moment between "not held" and "removed" for a new writer to slip in, and the hold ends with
// the handle, also when the process is killed. A byte-range lock (LockFileEx) would not stop a
// deletion at all and would have to be checked first.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "settings/wintext_win.h"
#include "ui/core/logfile.h"
#include "ui/core/sessionlog.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

int lastError() {
    return static_cast<int>(::GetLastError());
}

bool writeAt(HANDLE h, std::uint64_t offset, std::string_view data, int* error) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 24));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD wrote = 0;
        if (!::WriteFile(h, data.data(), chunk, &wrote, &at)) {
            *error = lastError();
            return false;
        }
        if (wrote == 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        data.remove_prefix(wrote);
        offset += wrote;
    }
    return true;
}

// Opens a file to read and write that others may read but neither write nor delete (see above).
HANDLE openHeld(const fs::path& path, DWORD disposition, int* error) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = lastError();
        return h;
    }
    // A name such as "COM1.log" can still reach a device.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        *error = ERROR_INVALID_FUNCTION;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

LogFile::~LogFile() {
    close();
}

bool LogFile::createNew(const fs::path& path) {
    const HANDLE h = openHeld(path, CREATE_NEW, &error_);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    end_ = 0;
    return true;
}

bool LogFile::openToWrite(const fs::path& path) {
    const HANDLE h = openHeld(path, OPEN_ALWAYS, &error_);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    ::GetFileSizeEx(h, &size);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    end_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool LogFile::isOpen() const {
    return handle_ != -1;
}

bool LogFile::append(std::string_view first, std::string_view second) {
    const HANDLE h = handleOf(handle_);
    // Each write is a system call that costs far more than copying a usual entry.
    constexpr std::size_t kJoinUpTo = 64 * 1024;
    if (!second.empty() && first.size() + second.size() <= kJoinUpTo) {
        joined_.assign(first).append(second);
        if (!writeAt(h, end_, joined_, &error_)) {
            return false;
        }
    } else if (!writeAt(h, end_, first, &error_) ||
               !writeAt(h, end_ + first.size(), second, &error_)) {
        return false;
    }
    end_ += first.size() + second.size();
    return true;
}

bool LogFile::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &info, sizeof info)) {
        error_ = lastError();
        return false;
    }
    end_ = size;
    return true;
}

long long LogFile::readAt(std::uint64_t offset, char* out, std::size_t length) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 24));
    if (!::ReadFile(handleOf(handle_), out, want, &got, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

void LogFile::syncData() const {
    ::FlushFileBuffers(handleOf(handle_));
}

bool LogFile::sameFile(const LogFile& other) const {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return isOpen() && other.isOpen() && ::GetFileInformationByHandle(handleOf(handle_), &a) &&
           ::GetFileInformationByHandle(handleOf(other.handle_), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool LogFile::namedBy(const std::filesystem::path& path) const {
    BY_HANDLE_FILE_INFORMATION open{};
    if (!::GetFileInformationByHandle(handleOf(handle_), &open)) {
        return false;
    }
    // Asks for no access, so the writer's share mode lets it in.
    const HANDLE named = ::CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION other{};
    const bool same = ::GetFileInformationByHandle(named, &other) &&
                      open.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == other.nFileIndexHigh &&
                      open.nFileIndexLow == other.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

std::uint64_t LogFile::size() const {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(handleOf(handle_), &size) ? static_cast<std::uint64_t>(size.QuadPart)
                                                     : 0;
}

bool LogFile::heldBySession() const {
    // A session's file lets nobody else write: opening it to write already failed.
    return false;
}

bool LogFile::close() {
    if (handle_ == -1) {
        return true;
    }
    const HANDLE h = handleOf(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) {
        error_ = lastError();
        return false;
    }
    return true;
}

int makeFolder(const fs::path& path) {
    // The folder inherits the rights of the user's own local application data.
    if (::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        return 0;
    }
    return lastError();
}

bool removeUnheldFile(const fs::path& path) {
    return ::DeleteFileW(path.c_str()) != 0;
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

const char* const kNoLogFolder = "the local application data folder is not known";

fs::path defaultLogFolder() {
    wchar_t* folder = nullptr;
    fs::path path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) &&
        folder != nullptr && folder[0] != L'\0') {
        path = fs::path(folder) / L"tolvaroch";
    }
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace tolv
