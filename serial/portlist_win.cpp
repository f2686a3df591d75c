// The port list on Windows: the serial ports the drivers have registered.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "platform/wintext_win.h"
#include "serial/portlist.h"

namespace tolv {

// Walks the key's values by index with buffers sized from the key's own maxima. The key handle is
// closed by hand on each way out, so a new early return after the open must close it too.
std::vector<std::string> listSerialPorts(const std::wstring& subKey) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return {};
    std::vector<std::string> names;
    // Growing the strings and the list can throw; the catch keeps the key from leaking then.
    try {
        DWORD count = 0;
        DWORD maxName = 0;
        DWORD maxData = 0;
        if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                               &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            return {};
        }
        int regrown = 0;
        for (DWORD i = 0; i < count; ++i) {
            // Sizes as the key had them a moment ago: a value that grew since is read again.
            std::wstring name(maxName + 1, L'\0');
            // maxData counts bytes. The extra element makes up for the rounding of an odd size: 11
            // bytes give 5 + 1 elements, 12 bytes.
            std::wstring data(maxData / sizeof(wchar_t) + 1, L'\0');
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            const LSTATUS r = ::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*>(data.data()), &dataBytes);
            // The limit of 7 retries is shared by the whole listing; after that, a value that
            // still does not fit is skipped below.
            if (r == ERROR_MORE_DATA && ++regrown < 8) {
                maxName = std::max<DWORD>(maxName * 2, 256);
                maxData = std::max<DWORD>(maxData * 2, 512);
                // Cancels the loop's ++i so the same index is read again. At index 0 the unsigned
                // value wraps and comes back to 0.
                --i;
                continue;
            }
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
                continue;
            // The data need not end in NUL, and may carry several.
            std::wstring_view text(data.data(), dataBytes / sizeof(wchar_t));
            // With no NUL, find gives npos and substr keeps the whole text.
            text = text.substr(0, text.find(L'\0'));
            if (!text.empty())
                names.push_back(toUtf8(text));
        }
    } catch (...) {
        ::RegCloseKey(key);
        return {};
    }
    ::RegCloseKey(key);
    sortNames(names);
    return names;
}

std::vector<std::string> stableLinkFolders() {
    return {};
}

std::string stablePortPath(const std::string& port, const std::vector<std::string>& /*unused*/) {
    return port;
}

}  // namespace tolv
