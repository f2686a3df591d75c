// What the settings file and the device profiles read alike: both are the same INI dialect, and
// a file a person edits in one editor must trim and mark the same way in both.
#pragma once

#include <string_view>

namespace tolv {

// The UTF-8 byte-order mark some editors put before a file's first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The dialect's blanks: every byte up to the space, tabs and stray control bytes alike.
inline bool isIniBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// `text` without the dialect's blanks at either end.
inline std::string_view trimIni(std::string_view text) {
    while (!text.empty() && isIniBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isIniBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace tolv
