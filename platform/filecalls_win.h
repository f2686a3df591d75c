// How the Win32 file layer puts a fresh file in place of the old one: the calls it makes, which a
// test may replace, and how often it tries again when another program holds the file.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tolv {

// A virus scanner, the search indexer or a sync client often opens a file just written, for a
// moment; replacing it fails meanwhile (access denied, sharing or lock violation). The replace
// is tried this many times in all, waiting kReplaceRetryMs, then twice as long each time: about
// three seconds of waits in all, since a heavy scanner may hold a fresh file for a second or
// more.
constexpr int kReplaceAttempts = 7;
constexpr DWORD kReplaceRetryMs = 50;

// The system's own functions unless a test points them at stand-ins, and puts them back after.
struct FileCalls {
    decltype(&::MoveFileExW) moveFileEx = &::MoveFileExW;
    decltype(&::GetFinalPathNameByHandleW) getFinalPathNameByHandle = &::GetFinalPathNameByHandleW;
    decltype(&::Sleep) sleep = &::Sleep;
};

inline FileCalls fileCalls;

}  // namespace tolv
