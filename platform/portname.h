// What a serial port's name stands for on this system: the key that tells two names apart and
// whether two names reach the same device. Looked at, never opened. Plain C++.
#pragma once

#include <string>

namespace tolv {

// Two --port values with the same key name one port: on POSIX systems a name is opened under
// /dev; on Windows names are case-blind, and \\.\ and \\?\ both lead into the device namespace.
std::string portKey(const std::string& port);

// POSIX: both names (short ones under /dev, paths, links) lead to the same character device, so
// a second session could never open it. Windows: false, the keys tell it already.
bool samePortDevice(const std::string& a, const std::string& b);

// What separates a path's parts, for the last part of a port's or a file's name.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

}  // namespace tolv
