// How the Win32 serial port deals with its driver: the calls through which it learns what the
// driver makes of its requests, and when it gives up on a driver that keeps failing them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tolv {

// Reads, or writes, that fail in a row, whatever the errors, after which the port counts as gone
// (brokenPort()). Drivers answer an unplugged adapter with errors of their own choosing, and
// some keep failing reads while ClearCommError still succeeds. Each direction counts apart, and
// only a request that moved bytes ends its run: reads that return nothing must not hide writes
// that keep failing.
constexpr int kFailuresUntilLost = 8;

// Each entry is the system's own function. A test may point one at a stand-in that plays a
// driver, and puts the system's back before another port uses the table.
struct SerialCalls {
    decltype(&::GetFileType) getFileType = &::GetFileType;
    decltype(&::SetCommState) setCommState = &::SetCommState;
    decltype(&::GetCommState) getCommState = &::GetCommState;  // what the driver kept of it
    decltype(&::ClearCommError) clearCommError = &::ClearCommError;
    decltype(&::EscapeCommFunction) escapeCommFunction = &::EscapeCommFunction;
    decltype(&::PurgeComm) purgeComm = &::PurgeComm;
    decltype(&::SetCommTimeouts) setCommTimeouts = &::SetCommTimeouts;
    decltype(&::ReadFile) readFile = &::ReadFile;
    decltype(&::WriteFile) writeFile = &::WriteFile;
};

inline SerialCalls serialCalls;

}  // namespace tolv
