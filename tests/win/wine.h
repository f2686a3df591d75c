// Whether the tests run under Wine, which is not Windows in a few ways the tests name.
#pragma once

#include <windows.h>

namespace testsupport {

inline bool runningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport
