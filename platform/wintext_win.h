// Text at the Win32 boundary: the program keeps text as UTF-8 bytes, the wide API takes UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

// Invalid UTF-8 becomes U+FFFD; invalid UTF-16 (a lone surrogate) the same the other way.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's text for a Win32 error code, in English where the system has it, without its
// trailing line break and full stop.
std::string winErrorText(unsigned long code);

}  // namespace tolv
