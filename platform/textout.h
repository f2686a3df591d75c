// Text for the user's terminal or console window, bytes for a pipe or a file.
#pragma once

#include <cstdio>
#include <string_view>

namespace tolv {

// Writes `text` (UTF-8) to `file` and flushes it; false when not all of it went out, errno says
// why. On Windows a console window shows it as UTF-16 (WriteConsoleW), whatever the console's
// code page: there invalid UTF-8 shows as U+FFFD. Everywhere else the bytes go out unchanged.
bool writeText(std::FILE* file, std::string_view text);

}  // namespace tolv
