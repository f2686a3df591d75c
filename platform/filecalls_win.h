// How the Win32 file layer puts a fresh file in place of the old one: the call it makes, which a
// test may replace, and how often it tries again when another program holds the file.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tolv {

// A virus scanner, the search indexer or a sync client often opens a file just written, for a
// moment; replacing it fails meanwhile (access denied, sharing or lock violation). The replace
// is tried this many times in all, waiting kReplaceRetryMs, then twice as long each time.
constexpr int kReplaceAttempts = 5;
constexpr DWORD kReplaceRetryMs = 50;

// The system's own function unless a test points it at a stand-in, and puts it back after.
struct FileCalls {
    decltype(&::MoveFileExW) moveFileEx = &::MoveFileExW;
};

inline FileCalls fileCalls;

}  // namespace tolv
