// Where the program's own files are on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/folders.h"
#include "platform/wintext_win.h"

namespace tolv {

namespace fs = std::filesystem;

std::string executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A result as long as the buffer means the path was cut off, so only a shorter one is
        // complete.
        if (n < path.size()) {
            path.resize(n);
            return toUtf8(path);
        }
        // Doubling from MAX_PATH (260) gives 520, 1040 and so on up to 33280, the last size tried.
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

const char* const kNoLogFolder = "the local application data folder is not known";

fs::path defaultConfigFolder() {
    return defaultLogFolder();
}

fs::path defaultLogFolder() {
    // The call allocates this string, and it is freed below whether the call succeeds or not;
    // freeing null does nothing.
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
