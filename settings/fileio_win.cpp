// Settings file I/O on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "settings/fileio.h"
#include "settings/wintext_win.h"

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
// "" with *err when `name` does not exist or cannot be opened.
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
        const DWORD n =
            ::GetFinalPathNameByHandleW(h.get(), path.data(), static_cast<DWORD>(path.size()), 0);
        if (n == 0) {
            *err = ::GetLastError();
            return {};
        }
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
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(::GetLastError());
    return true;
}

std::string executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return toUtf8(path);
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace tolv
