/*
 * Checks tolv::parseInt32 against a table of decimal, hexadecimal and malformed texts, and
 * strToIntDef on one text that is no number.
 */
#include <gtest/gtest.h>

#include "common/strtoint.h"

namespace {

struct IntCase {
    const char* text;
    // Empty where the text must be refused. Hexadecimal text may fill all 32 bits, so $FFFFFFFF
    // gives -1, while decimal 2147483648 is out of range.
    std::optional<std::int32_t> value;
};

TEST(IntegerText, FollowsTheOneRule) {
    const IntCase cases[] = {
        {"100", 100},
        {"-50", -50},
        {"+7", 7},
        {"0", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", {}},
        {"99999999999999999999", {}},
        {"$1F", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"$FFFFFFFF", -1},
        {"$", {}},
        {"0x", {}},
        {"$123456789", {}},
        {"", {}},
        {"-", {}},
        {" 100", {}},
        {"100px", {}},
        {"abc", {}},
        {"9600", 9600},
        {"COM1", {}},
        {"-", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::parseInt32(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(tolv::strToIntDef("-", -1), -1);
}

}  // namespace
