/*
 * Checks the decoder for a serial stream in which the terminal driver marks errors in-band: FF FF
 * stands for a received FF, FF 00 X for a byte X with a parity error, and FF 00 00 for a break,
 * delivered as one NUL. A table covers each escape whole and cut between reads, and the later
 * tests try all cuts of one stream, all byte values and a reset. The decoder carries a half-read
 * escape from one feed to the next, so each case starts with a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/parmrk.h"

namespace {

using namespace std::string_literals;

struct MarkCase {
    const char* what;
    std::vector<std::string> feeds;  // consecutive reads
    std::string out;                 // everything delivered, in order
    // A NUL with a parity error also arrives as FF 00 00, so it cannot be told from a break and
    // counts there.
    std::uint64_t parityErrors;
    std::uint64_t breaks;
    // True when the last read stopped inside an escape, after FF or FF 00; those bytes are not in
    // out.
    bool pendingAtEnd;
};

class ParmrkTable : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ParmrkTable, DeliversReceivedBytesAndCountsErrors) {
    const MarkCase& c = GetParam();
    tolv::ParmrkDecoder d;
    std::string out;
    // This overload appends to out, so the result of all reads gathers in one string.
    for (const auto& f : c.feeds)
        d.feed(f, out);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(d.parityErrors(), c.parityErrors);
    EXPECT_EQ(d.breaks(), c.breaks);
    EXPECT_EQ(d.pending(), c.pendingAtEnd);
}

// Octal escapes, since a hex escape would swallow a following letter: \377 is 0xFF.
const MarkCase kCases[] = {
    {"plain bytes", {"abc\r\n"}, "abc\r\n", 0, 0, false},
    {"nothing", {""s}, "", 0, 0, false},
    {"real NULs stay", {"a\0b\0"s}, "a\0b\0"s, 0, 0, false},
    {"doubled FF", {"\377\377"s}, "\377"s, 0, 0, false},
    {"two FFs in a row", {"\377\377\377\377"s}, "\377\377"s, 0, 0, false},
    {"parity error", {"x\377\000Ay"s}, "xAy"s, 1, 0, false},
    {"parity error on FF", {"\377\000\377"s}, "\377"s, 1, 0, false},
    {"break", {"\377\000\000"s}, "\0"s, 0, 1, false},
    {"break then NUL", {"\377\000\000\000"s}, "\0\0"s, 0, 1, false},
    {"FF split after FF", {"a\377"s, "\377b"s}, "a\377b"s, 0, 0, false},
    {"error split after FF", {"\377"s, "\000C"s}, "C", 1, 0, false},
    {"error split after 00", {"\377\000"s, "C"s}, "C", 1, 0, false},
    {"error split in three", {"\377"s, "\000"s, "\005"s}, "\005", 1, 0, false},
    {"break split after 00", {"\377\000"s, "\000"s}, "\0"s, 0, 1, false},
    {"ends inside escape", {"ab\377"s}, "ab", 0, 0, true},
    {"ends after FF 00", {"ab\377\000"s}, "ab", 0, 0, true},
    {"empty feed keeps state", {"\377"s, ""s, "\377"s}, "\377"s, 0, 0, false},
    {"stray mark kept", {"\377A"s}, "\377A"s, 0, 0, false},
    {"mixed", {"\002\377\377\377\0001\377\000\000\000\n"s}, "\002\3771\0\0\n"s, 1, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Escapes, ParmrkTable, ::testing::ValuesIn(kCases), [](const auto& test) {
    std::string name;
    // Test names may hold only letters, digits and underscores, so "real NULs stay" becomes
    // real_NULs_stay. Descriptions must still differ after this, since duplicate names are
    // rejected.
    for (const char* p = test.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// However the reads cut the stream, the result is the same as decoding it whole.
TEST(ParmrkDecoder, EveryCutGivesTheSameResult) {
    // Decodes as FF, 01, 7F with a parity error, a break, a plain NUL, FF, and FF with a parity
    // error: 15 bytes in, 7 out.
    const std::string stream = "\377\377\001\377\000\177\377\000\000\000\377\377\377\000\377"s;
    tolv::ParmrkDecoder whole;
    const std::string expected = whole.feed(stream);
    ASSERT_EQ(expected, "\377\001\177\0\0\377\377"s);
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        // j starts at i, so the middle read may be empty and must leave a half-read escape as it
        // is.
        for (std::size_t j = i; j <= stream.size(); ++j) {
            tolv::ParmrkDecoder d;
            std::string out = d.feed(stream.substr(0, i));
            out += d.feed(stream.substr(i, j - i));
            out += d.feed(stream.substr(j));
            EXPECT_EQ(out, expected) << "cuts at " << i << ", " << j;
            EXPECT_EQ(d.parityErrors(), whole.parityErrors());
            EXPECT_EQ(d.breaks(), whole.breaks());
        }
    }
}

// All 256 values, marked the way the kernel marks them, come back once each.
TEST(ParmrkDecoder, AllByteValuesRoundTrip) {
    std::string raw, wire;
    for (int v = 0; v < 256; ++v) {
        raw.push_back(static_cast<char>(v));
        wire.push_back(static_cast<char>(v));
        if (v == 0xFF)
            wire.push_back(static_cast<char>(v));
    }
    tolv::ParmrkDecoder d;
    EXPECT_EQ(d.feed(wire), raw);
    EXPECT_EQ(d.parityErrors(), 0u);
}

// After a purge the rest of a cut escape never arrives: the next byte is plain data.
TEST(ParmrkDecoder, ResetForgetsHalfEscapeButKeepsCounts) {
    tolv::ParmrkDecoder d;
    EXPECT_EQ(d.feed("\377\000Z\377"s), "Z");
    ASSERT_TRUE(d.pending());
    d.reset();
    EXPECT_FALSE(d.pending());
    // Without the reset, the held FF would join 00 and A into a second parity error and deliver
    // only A.
    EXPECT_EQ(d.feed("\000A"s), "\0A"s);
    EXPECT_EQ(d.parityErrors(), 1u);
}

}  // namespace
