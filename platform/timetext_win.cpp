#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "platform/timetext.h"
#include "platform/wintext_win.h"

namespace tolv {

namespace {

// TIME_FORCE24HOURFORMAT keeps the user's order, separator and leading-zero choice; the marker
// would only say AM or PM, which a 24-hour time does not need.
constexpr DWORD kFlags = TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER;

std::string format(const wchar_t* locale, const SYSTEMTIME* time) {
    wchar_t buffer[80];
    const int n = ::GetTimeFormatEx(locale, kFlags, time, nullptr, buffer, 80);
    if (n <= 1)
        return {};
    std::wstring_view text(buffer, static_cast<std::size_t>(n - 1));
    // A format with the marker ahead of or behind the time leaves a blank where it was.
    while (!text.empty() && text.front() == L' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ')
        text.remove_suffix(1);
    return toUtf8(text);
}

}  // namespace

std::string logTimeText() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::string text = format(LOCALE_NAME_USER_DEFAULT, &now);
    if (text.empty()) {
        char fallback[16];
        std::snprintf(fallback, sizeof fallback, "%02u:%02u:%02u", now.wHour, now.wMinute,
                      now.wSecond);
        text = fallback;
    }
    return text;
}

std::string longTimeText(const wchar_t* locale, int hour, int minute, int second) {
    SYSTEMTIME t{};
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    return format(locale != nullptr && *locale != L'\0' ? locale : LOCALE_NAME_USER_DEFAULT, &t);
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

}  // namespace tolv
