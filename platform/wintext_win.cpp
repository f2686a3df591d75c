/*
 * Converts text between UTF-8 and the UTF-16 of the Windows wide calls, and words system error
 * codes. Each conversion asks for the size, then fills a string of that size; empty input or a
 * failed sizing call gives an empty string. Error messages arrive as UTF-16 and leave through the
 * same conversion.
 */
#include "platform/wintext_win.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tolv {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // With an explicit length the input needs no closing null, and none is counted in the result.
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    // Counts bytes, not characters: "Jürgen" is 6 units wide and 7 bytes in UTF-8.
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string winErrorText(unsigned long code) {
    // English, as the rest of the program's own texts and Linux's words are, where the system
    // has its messages in English; else in the user's language.
    wchar_t* buffer = nullptr;
    DWORD n = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        // The system allocates the buffer and stores its address in `buffer`, hence the cast.
        // Inserts are ignored because no arguments are passed for placeholders such as %1.
        n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                             nullptr);
        if (n > 0)
            break;
    }
    std::string text;
    if (n > 0 && buffer != nullptr) {
        std::wstring_view view(buffer, n);
        // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes
        // "Access is denied", ready to stand inside a longer line.
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' ||
                                 view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        text = toUtf8(view);
    }
    // Freed only now, since `view` pointed into it; `text` has its own copy.
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // A code without a message still says something: 12345 gives "error 12345".
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace tolv
