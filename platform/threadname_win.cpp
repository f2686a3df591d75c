#include <windows.h>

#include <string>

#include "platform/threadname.h"

namespace tolv {

void nameCurrentThread(const char* name) {
    // Looked up at run time: systems before Windows 10 1607 have no thread descriptions.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set == nullptr)
        return;
    // The names are ASCII.
    const std::string text(name);
    const std::wstring wide(text.begin(), text.end());
    set(GetCurrentThread(), wide.c_str());
}

}  // namespace tolv
