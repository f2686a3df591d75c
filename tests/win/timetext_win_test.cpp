// The event log's time stamp in the long time format of the regional settings, in 24-hour form.
#include <gtest/gtest.h>

#include <regex>

#include "platform/timetext.h"

namespace {

TEST(LongTimeText, FollowsTheLocaleIn24HourForm) {
    struct Case {
        const wchar_t* locale;
        int h, m, s;
        const char* expected;
    };
    const Case cases[] = {
        {L"de-DE", 9, 41, 7, "09:41:07"}, {L"de-DE", 23, 5, 0, "23:05:00"},
        {L"en-US", 9, 41, 7, "9:41:07"},   // no leading zero, no AM/PM
        {L"en-US", 13, 5, 9, "13:05:09"},  // 24-hour form although the locale has 12
        {L"en-GB", 0, 0, 0, "00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolv::longTimeText(c.locale, c.h, c.m, c.s), c.expected);
}

TEST(LongTimeText, CurrentTimeHasHoursMinutesSeconds) {
    const std::string now = tolv::logTimeText();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{1,2}\D\d{2}\D\d{2})"))) << now;
}

}  // namespace
