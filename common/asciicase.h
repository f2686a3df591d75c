// Letter case in the program's own names and words (INI sections and keys, option values, file
// endings): A-Z and a-z only, every other byte (UTF-8 included) as it is, whatever the C
// locale. Plain C++.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv {

inline char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = foldAscii(c);
    return lower;
}

inline bool sameAsciiCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace tolv
