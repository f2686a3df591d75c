// The file primitives on Windows.
//
// A log file in use is held by its share mode: the writer lets others read it but not delete or
// rename it (no FILE_SHARE_DELETE), so DeleteFileW of another instance's file fails with a
// sharing violation, and no other program can put another file at its name. The system checks
// that in the same step as the deletion, so there is no moment between "not held" and "removed"
// for a new writer to slip in, and the hold ends with the handle, also when the process is
// killed. A byte-range lock (LockFileEx) would not stop a deletion at all and would have to be
// checked first.
//
// Windows carries out the calls on a synchronous handle one at a time: an append would wait for
// a FlushFileBuffers on the same handle as long as the disk takes. A session's file is therefore
// flushed through a second handle to it, and shares writing so that the second handle can be
// opened. Another program may then write into it too; that changes the file's size, which the
// store notices before its next entry. A save (openToWrite) shares no writing, so it is refused
// the file of a running session.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "common/asciicase.h"
#include "platform/filecalls_win.h"
#include "platform/fileio.h"
#include "platform/wintext_win.h"

namespace tolv {

namespace {

// Closes the handle on every path.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close() {
        const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return h == INVALID_HANDLE_VALUE || ::CloseHandle(h);
    }

  private:
    HANDLE h_;
};

bool isMissingError(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
           err == ERROR_INVALID_NAME || err == ERROR_BAD_NETPATH;
}

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kIsFolder = "Is a directory";

// The file a link (symbolic link or junction on the way) finally leads to, in the \\?\ form.
// "" with *err when `name` does not exist or cannot be opened. `name` itself when the system
// cannot say where it leads: some file systems and network redirectors do not answer the
// question, and the name still reaches the file.
std::wstring finalPath(const std::wstring& name, DWORD* err) {
    Handle h(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        *err = ::GetLastError();
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = fileCalls.getFinalPathNameByHandle(h.get(), path.data(),
                                                           static_cast<DWORD>(path.size()), 0);
        if (n == 0)
            return name;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

// Checks what lies at `path` (after links): nothing, a plain file, or something we refuse.
// Returns false with *reason for a folder, a device or an unreadable entry.
bool plainFileOrNothing(const std::wstring& path, bool* exists, DWORD* attributes,
                        std::string* reason) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD err = ::GetLastError();
        if (isMissingError(err)) {
            *exists = false;
            return true;
        }
        *reason = winErrorText(err);
        return false;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *reason = kIsFolder;
        return false;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        *reason = kNotRegular;
        return false;
    }
    *exists = true;
    *attributes = data.dwFileAttributes;
    return true;
}

bool writeAll(HANDLE h, std::string_view data, DWORD* err) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        DWORD wrote = 0;
        if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr)) {
            *err = ::GetLastError();
            return false;
        }
        if (wrote == 0) {  // no progress and no error: retrying would spin
            *err = ERROR_WRITE_FAULT;
            return false;
        }
        data.remove_prefix(wrote);
    }
    return true;
}

// Whether the process may still be writing: it runs, or the system will not say.
bool processMayBeAlive(DWORD pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;  // that one means: no such process
    DWORD code = 0;
    const bool alive = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return alive;
}

// Removes the temporary files of saves of `target` whose process has died during the save (a
// kill in the middle of writing). Another process's save still under way keeps its file.
void removeStaleTempFiles(const std::wstring& target) {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = target.substr(folder.size());
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder + base + L".*.tmp").c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;  // best effort: the save itself does not depend on it
    std::vector<std::wstring> stale;
    const std::string baseText = toUtf8(base);
    do {
        unsigned long pid = 0;
        // Plain files only; a link named like one is no temporary file of ours.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                       FILE_ATTRIBUTE_DEVICE)) != 0 ||
            !isTempFileOf(toUtf8(found.cFileName), baseText, &pid) ||
            pid == ::GetCurrentProcessId() || processMayBeAlive(pid))
            continue;
        stale.push_back(folder + found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const auto& name : stale)
        ::DeleteFileW(name.c_str());
}

}  // namespace

ReadResult readWholeFile(const std::string& name, std::size_t maxSize, std::string* content,
                         std::string* reason) {
    const std::wstring wide = toWide(name);
    bool exists = false;
    DWORD attributes = 0;
    if (!plainFileOrNothing(wide, &exists, &attributes, reason))
        return ReadResult::Failed;
    if (!exists)
        return ReadResult::Missing;
    Handle h(::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        if (isMissingError(err))
            return ReadResult::Missing;
        *reason = winErrorText(err);
        return ReadResult::Failed;
    }
    // A name such as "COM1.ini" can still reach a device.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        *reason = kNotRegular;
        return ReadResult::Failed;
    }
    content->clear();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
        if (static_cast<unsigned long long>(size.QuadPart) > maxSize)
            return ReadResult::TooLarge;
        content->reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[65536];
    for (;;) {
        const std::size_t room = maxSize - content->size();
        const DWORD chunk = room < sizeof buffer ? static_cast<DWORD>(room + 1) : sizeof buffer;
        DWORD n = 0;
        if (!::ReadFile(h.get(), buffer, chunk, &n, nullptr)) {
            *reason = winErrorText(::GetLastError());
            return ReadResult::Failed;
        }
        if (n == 0)
            return ReadResult::Ok;
        if (n > room) {
            content->clear();
            return ReadResult::TooLarge;
        }
        content->append(buffer, n);
    }
}

bool replaceFile(const std::string& name, std::string_view text,
                 const std::function<bool(const std::string& tempName)>& beforeCommit,
                 std::string* reason) {
    const auto fail = [&](std::string why) {
        *reason = std::move(why);
        return false;
    };
    std::wstring target = toWide(name);
    if (target.empty())
        return fail(winErrorText(ERROR_INVALID_NAME));
    // A link stays a link: the file it leads to is what gets replaced. Any existing name is
    // resolved, since a link need not show itself in the attributes (Wine's links do not).
    {
        DWORD err = 0;
        std::wstring resolved = finalPath(target, &err);
        if (!resolved.empty())
            target = std::move(resolved);
        else if (!isMissingError(err))
            return fail(winErrorText(err));
    }
    bool exists = false;
    DWORD attributes = 0;
    std::string why;
    if (!plainFileOrNothing(target, &exists, &attributes, &why))
        return fail(why);
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return fail("it is read-only, so it is left as it is");

    removeStaleTempFiles(target);

    static std::atomic<unsigned> counter{0};
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L'.' + std::to_wstring(::GetCurrentProcessId()) + L'-' +
               std::to_wstring(counter++) + L".tmp";
        // Attributes that describe the file travel with it.
        const DWORD keep = exists ? (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                   FILE_ATTRIBUTE_ARCHIVE))
                                  : 0;
        created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (created == INVALID_HANDLE_VALUE)
        return fail(winErrorText(::GetLastError()));
    Handle file(created);
    const auto abandon = [&](DWORD err) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return fail(winErrorText(err));
    };

    DWORD err = 0;
    if (!writeAll(file.get(), text, &err))
        return abandon(err);
    if (!::FlushFileBuffers(file.get()))
        return abandon(::GetLastError());
    if (!file.close())
        return abandon(::GetLastError());
    if (beforeCommit && !beforeCommit(toUtf8(temp))) {
        ::DeleteFileW(temp.c_str());
        return fail("interrupted before replacing it");
    }
    for (int attempt = 1;; ++attempt) {
        if (fileCalls.moveFileEx(temp.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD moveErr = ::GetLastError();
        const bool held = moveErr == ERROR_ACCESS_DENIED || moveErr == ERROR_SHARING_VIOLATION ||
                          moveErr == ERROR_LOCK_VIOLATION;
        if (!held || attempt == kReplaceAttempts)
            return abandon(moveErr);
        fileCalls.sleep(kReplaceRetryMs << (attempt - 1));
    }
}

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

// Opens a file to read and write that others may read (and, with `share`, write) but not delete
// (see above).
HANDLE openHeld(const fs::path& path, DWORD disposition, DWORD share, int* error) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE h = openHeld(path, CREATE_NEW, kShare, &error_);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    end_ = 0;
    // Opened from the handle, not the name: the very file, whatever lies at the name. Flushing
    // needs write access. Without it the appends' handle flushes, and only waits longer.
    const HANDLE flush = ::ReOpenFile(h, GENERIC_WRITE, kShare, 0);
    if (flush != INVALID_HANDLE_VALUE)
        flush_ = reinterpret_cast<std::intptr_t>(flush);
    return true;
}

bool LogFile::openToWrite(const fs::path& path) {
    const HANDLE h = openHeld(path, OPEN_ALWAYS, FILE_SHARE_READ, &error_);
    if (h == INVALID_HANDLE_VALUE)
        return false;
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
        if (!writeAt(h, end_, joined_, &error_))
            return false;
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
    if (!::ReadFile(handleOf(handle_), out, want, &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool LogFile::syncData() const {
    return ::FlushFileBuffers(handleOf(flush_ != -1 ? flush_ : handle_)) != 0;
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
    if (!::GetFileInformationByHandle(handleOf(handle_), &open))
        return false;
    // Asks for no access, so the writer's share mode lets it in.
    const HANDLE named = ::CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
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
    // A session's file is open to write, and this one shares no writing: opening it already
    // failed.
    return false;
}

bool LogFile::close() {
    if (flush_ != -1)
        ::CloseHandle(handleOf(std::exchange(flush_, -1)));
    if (handle_ == -1)
        return true;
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
    if (::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    return lastError();
}

bool removeUnheldFile(const fs::path& path) {
    return ::DeleteFileW(path.c_str()) != 0;
}

std::string fileNameKey(std::string_view name) {
    return lowerAscii(name);
}

}  // namespace tolv
