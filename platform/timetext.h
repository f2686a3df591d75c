// Local time, per OS: the time stamp of an event log entry (the current local time, hours,
// minutes and seconds) and the broken-down local time the session files are named after.
#pragma once

#include <ctime>
#include <string>

namespace tolv {

// `t` as local time, safe from any thread.
std::tm localTime(std::time_t t);

// Linux: "HH:mm:ss" (09:41:07). Windows: the user's long time format in 24-hour form without
// an AM/PM marker, so the separator and the leading zero of the hour follow the regional
// settings (09:41:07, 9:41:07, 09.41.07).
std::string logTimeText();

#ifdef _WIN32
// logTimeText for a given locale name ("de-DE", "en-US"; "" for the user's default) and time.
// Empty when the system cannot format it.
std::string longTimeText(const wchar_t* locale, int hour, int minute, int second);
#endif

}  // namespace tolv
