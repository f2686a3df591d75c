// The Win32 calls that tell a console window from a pipe or a file and write text to it, which a
// test may replace.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tolv {

// The system's own functions unless a test points them at stand-ins, and puts them back after.
struct ConsoleCalls {
    decltype(&::GetFileType) getFileType = &::GetFileType;
    decltype(&::GetConsoleMode) getConsoleMode = &::GetConsoleMode;
    decltype(&::WriteConsoleW) writeConsole = &::WriteConsoleW;
};

inline ConsoleCalls consoleCalls;

// The most UTF-16 units one WriteConsoleW is given: older consoles refuse large writes.
constexpr DWORD kConsoleChunk = 8192;

}  // namespace tolv
