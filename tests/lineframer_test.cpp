// Cutting the received byte stream into lines: what comes out for a given sequence of reads, and
// that the length cap loses nothing but what it reports as discarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "serial/lineframer.h"

namespace {

using namespace std::string_literals;
using tolv::LineFramer;

// The cap cases are written as offsets from this constant, so they move with it. Two things still
// depend on its value: the flood cases subtract it from 70000 and need it below that, and the case
// built from two halves plus one byte passes the cap only if it is even.
constexpr std::size_t kCap = LineFramer::kMaxPending;

// A case's name as a test name.
std::string caseName(const char* text) {
    // GoogleTest accepts only letters, digits and underscores in a parameterized test's name, and
    // the names within one suite must differ. Two cases whose texts differ only in punctuation
    // would therefore clash.
    std::string name;
    // The cast is needed because isalnum has undefined behaviour for a negative char.
    for (const char* p = text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Feeds the chunks in order to one framer, so state carries over from chunk to chunk and from one
// call to the next. Each view is copied into a string of its own, because the lines are compared
// only after feed has returned. No discard callback is passed; callers see discards through the
// framer's counters.
std::vector<std::string> feedAll(LineFramer& framer, const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks)
        framer.feed(chunk, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Framing without the cap.

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    // What is still held after the last chunk, with NULs already removed.
    std::string pending;
};

// Gives 254 bytes, 1 to 255 without LF. The counter is an int because an unsigned char could never
// reach the bound of 256.
std::string allBytesButNulAndLf() {
    std::string s;
    for (int v = 1; v < 256; ++v) {
        if (v != '\n')
            s.push_back(static_cast<char>(v));
    }
    return s;
}

// Literals holding a NUL carry the s suffix, since conversion from a plain char pointer would stop
// at the first NUL. Literals are split after \x02 because a hex escape takes in every hex digit
// that follows it. In the case with NULs inside a line, the first chunk shrinks to "ab\r\n" and
// the second leaves "c" pending.
const FramingCase kFramingCases[] = {
    {"reply in pieces is handed over once",
     {"\x02"
      "01",
      "23\x03", "45\r", "\n"},
     {"\x02"
      "0123\x03"
      "45\r\n"},
     ""},
    {"two lines in one chunk, in order", {"one\ntwo\n"}, {"one\n", "two\n"}, ""},
    {"bytes after the last LF stay", {"one\ntw"}, {"one\n"}, "tw"},
    {"kept bytes start the next line", {"one\ntw", "o\nthr"}, {"one\n", "two\n"}, "thr"},
    {"NULs removed everywhere, also inside a line",
     {"\0a\0b\0\r\0\n\0"s, "\0c\0"s},
     {"ab\r\n"},
     "c"},
    {"a chunk of only NULs changes nothing", {"ab", "\0\0\0"s, "c\n"}, {"abc\n"}, ""},
    {"only NULs, nothing before", {"\0\0"s}, {}, ""},
    {"NUL between CR and LF", {"x\r\0\n"s}, {"x\r\n"}, ""},
    {"lone LF is a one-byte line", {"\n"}, {"\n"}, ""},
    {"LF LF is two lines", {"\n\n"}, {"\n", "\n"}, ""},
    {"LF after NULs only is a one-byte line", {"\0\0"s, "\0\n"s}, {"\n"}, ""},
    {"CR is no line end and is kept", {"a\rb\r\n\r"}, {"a\rb\r\n"}, "\r"},
    {"empty chunks change nothing", {"", "a", "", "\n", ""}, {"a\n"}, ""},
    {"every byte but NUL kept as it is",
     {allBytesButNulAndLf() + "\n"},
     {allBytesButNulAndLf() + "\n"},
     ""},
    {"LF split from its line by a chunk boundary", {"abc", "\ndef"}, {"abc\n"}, "def"},
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, LinesAndRemainder) {
    const FramingCase& c = GetParam();
    LineFramer framer;
    EXPECT_EQ(feedAll(framer, c.chunks), c.lines);
    EXPECT_EQ(framer.pending(), c.pending);
    // Every case in this table stays under the cap, so a nonzero counter here means that ordinary
    // input was taken for an overlong line.
    EXPECT_EQ(framer.overflows(), 0u);
    EXPECT_EQ(framer.discardedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(LineFramer, Framing, ::testing::ValuesIn(kFramingCases),
                         [](const auto& test) { return caseName(test.param.name); });

TEST(LineFramer, ClearDropsTheUnfinishedLine) {
    LineFramer framer;
    // Without an LF nothing is handed over, so "lost" is pending when clear runs. Had it survived,
    // the next line would come out as "lostnew\n".
    EXPECT_EQ(feedAll(framer, {"lost"}), std::vector<std::string>{});
    framer.clear();
    EXPECT_EQ(feedAll(framer, {"new\n"}), std::vector<std::string>{"new\n"});
}

// ---------------------------------------------------------------------------------------------
// The cap on an unfinished line.

struct CapCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string pending;
    // Counts overlong lines, not chunks or discard events: a line discarded over three reads adds
    // one.
    std::uint64_t overflows;
    // Bytes of overlong lines without their LF and without NULs. For example, kCap + 1 bytes
    // followed by "tail\n" give kCap + 5.
    std::uint64_t discarded;
};

std::string xs(std::size_t n) {
    // Parentheses matter here: with braces the initializer-list constructor would be considered
    // first.
    return std::string(n, 'x');
}

std::vector<CapCase> capCases() {
    // The reply is 28 bytes before its LF: the start byte, 25 digits, \x03 and CR. That is where
    // 70000 + 28 comes from. In the case cut right after the cap, the first chunk holds kCap + 1
    // bytes and the second adds 70000 - kCap - 1 + 28; its LF ends the overlong line, so the
    // second reply is handed over as a normal line.
    const std::string reply = "\x02" "0123456789012345678901234\x03\r\n";
    return {
        {"exactly the cap is kept", {xs(kCap)}, {}, xs(kCap), 0, 0},
        {"a line of exactly the cap is handed over", {xs(kCap) + "\n"}, {xs(kCap) + "\n"}, "", 0, 0},
        {"one byte over the cap is discarded whole", {xs(kCap + 1)}, {}, "", 1, kCap + 1},
        {"the cap reached over many chunks counts once",
         {xs(kCap / 2), xs(kCap / 2), "y"},
         {},
         "",
         1,
         kCap + 1},
        {"the rest of an overlong line goes up to its LF, the next line is handed over",
         {xs(kCap + 1), "tail\n", "next\n"},
         {"next\n"},
         "",
         1,
         kCap + 5},
        {"the part before the chunk is discarded with it", {"head", xs(kCap)}, {}, "", 1, kCap + 4},
        {"an overlong line that arrives whole is discarded too",
         {xs(2 * kCap) + "\n"},
         {},
         "",
         1,
         2 * kCap},
        {"an overlong line, LF and a short tail in one chunk",
         {xs(2 * kCap) + "\nab"},
         {},
         "ab",
         1,
         2 * kCap},
        {"a line, then a flood without LF in one chunk",
         {"ok\n" + xs(kCap + 10)},
         {"ok\n"},
         "",
         1,
         kCap + 10},
        {"a flood in pieces: what follows the discard ends with it",
         {xs(kCap), xs(100), xs(50) + "\n"},
         {},
         "",
         1,
         kCap + 150},
        {"NULs do not count towards the cap",
         {xs(kCap) + std::string(1000, '\0')},
         {},
         xs(kCap),
         0,
         0},
        {"two overlong lines are counted twice",
         {xs(kCap + 1), "\n", xs(kCap + 2)},
         {},
         "",
         2,
         2 * kCap + 3},
        // A device that floods and then answers: the reply glued to the flood is part of the
        // overlong line and never reaches the poll cycle, however the bytes arrive.
        {"a reply glued to a flood, at once", {xs(70000) + reply}, {}, "", 1, 70000 + 28},
        {"a reply glued to a flood, paced",
         {xs(kCap), xs(70000 - kCap), reply},
         {},
         "",
         1,
         70000 + 28},
        {"a reply glued to a flood, cut right after the cap",
         {xs(kCap + 1), xs(70000 - kCap - 1) + reply, reply},
         {reply},
         "",
         1,
         70000 + 28},
    };
}

class Cap : public ::testing::TestWithParam<CapCase> {};

TEST_P(Cap, DiscardsAndCounts) {
    const CapCase& c = GetParam();
    LineFramer framer;
    EXPECT_EQ(feedAll(framer, c.chunks), c.lines);
    // After an overflow this must be empty or hold only bytes that came after the overlong line's
    // LF, such as "ab" in the short tail case.
    EXPECT_EQ(framer.pending(), c.pending);
    EXPECT_EQ(framer.overflows(), c.overflows);
    EXPECT_EQ(framer.discardedBytes(), c.discarded);
}

INSTANTIATE_TEST_SUITE_P(LineFramer, Cap, ::testing::ValuesIn(capCases()),
                         [](const auto& test) { return caseName(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The pacing does not matter: over any chunking, what comes out is what a plain model of the
// rules makes of the whole stream at once. Every line of at most the cap before its LF is
// handed over, in order; every longer one is discarded whole and counted once.

std::string randomStream(std::mt19937& rng, std::size_t size) {
    // The size is a lower bound: the last run can carry the stream past it by almost 2 * kCap
    // bytes. Size 0 gives an empty stream.
    std::string s;
    s.reserve(size);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> byte(0, 255);
    while (s.size() < size) {
        // Out of 100 draws on average 2 give a long run, 10 an LF, 8 a NUL, 4 a CR and 76 a byte
        // of any value, which can again be an LF or a NUL.
        const int k = kind(rng);
        if (k < 2) {
            // A run long enough to cross the cap by itself or together with its neighbours.
            std::uniform_int_distribution<std::size_t> len(kCap / 2, 2 * kCap);
            s.append(len(rng), static_cast<char>('a' + k));
        } else if (k < 12) {
            s.push_back('\n');
        } else if (k < 20) {
            s.push_back('\0');
        } else if (k < 24) {
            s.push_back('\r');
        } else {
            s.push_back(static_cast<char>(byte(rng)));
        }
    }
    return s;
}

struct Outcome {
    std::vector<std::string> lines;
    std::string pending;
    std::uint64_t overflows = 0;
    std::uint64_t discarded = 0;
    // Compares all four fields, so one check covers the lines, their order, the remainder and both
    // counters.
    bool operator==(const Outcome&) const = default;
};

Outcome model(std::string_view input) {
    std::string stripped;
    // NULs go first, so that the lengths measured below count only the bytes that count towards
    // the cap.
    std::copy_if(input.begin(), input.end(), std::back_inserter(stripped),
                 [](char c) { return c != '\0'; });
    Outcome o;
    std::size_t start = 0;
    for (std::size_t lf; (lf = stripped.find('\n', start)) != std::string::npos; start = lf + 1) {
        // The length leaves out the LF. A line with its LF at offset kCap from its start therefore
        // passes, and is handed over as kCap + 1 bytes.
        if (lf - start > kCap) {
            ++o.overflows;
            o.discarded += lf - start;
        } else {
            o.lines.push_back(stripped.substr(start, lf + 1 - start));
        }
    }
    // When the stream ends in an LF, start equals the size; substr allows that and returns an
    // empty string.
    o.pending = stripped.substr(start);
    // An unfinished line over the cap counts as overlong without waiting for its LF, because the
    // framer discards as soon as the cap is passed.
    if (o.pending.size() > kCap) {
        ++o.overflows;
        o.discarded += o.pending.size();
        o.pending.clear();
    }
    return o;
}

TEST(LineFramer, WhatComesOutDoesNotDependOnHowTheBytesArrive) {
    // The fixed seed repeats the same streams and chunkings on each run with the same standard
    // library. The distributions may give other values with another one.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every third round may ask for up to 6 * kCap bytes, the others for up to 4000. Chunk
        // sizes alternate with odd and even rounds, so six rounds cover each pairing of stream and
        // chunk limits.
        std::uniform_int_distribution<std::size_t> totalSize(0, round % 3 == 0 ? 6 * kCap : 4000);
        const std::string input = randomStream(rng, totalSize(rng));
        const Outcome want = model(input);

        LineFramer framer;
        Outcome got;
        // These two are summed from the discard events alone, independently of the framer's own
        // counters, so the test checks both ways of reporting.
        std::uint64_t eventBytes = 0;
        std::uint64_t lineStarts = 0;
        std::uniform_int_distribution<std::size_t> chunkSize(0, round % 2 ? 4096 : 40);
        // The loop has no step of its own because a chunk size of 0 is allowed: it feeds an empty
        // view, leaves pos where it is and draws again.
        for (std::size_t pos = 0; pos < input.size();) {
            const std::size_t n = std::min(chunkSize(rng), input.size() - pos);
            framer.feed(
                std::string_view(input).substr(pos, n),
                [&](std::string_view line) { got.lines.emplace_back(line); },
                [&](const LineFramer::Discard& d) {
                    eventBytes += d.bytes;
                    // One overlong line can be reported in several pieces. Only the first is
                    // marked as its start, which is why this sum must equal the number of overlong
                    // lines.
                    lineStarts += d.lineStart ? 1 : 0;
                });
            pos += n;
            // Checked after each feed, not just at the end, so that the bound on held bytes is
            // tested for every intermediate state.
            ASSERT_LE(framer.pending().size(), kCap);
            ASSERT_EQ(framer.pending().find('\n'), std::string::npos);
        }
        got.pending = framer.pending();
        got.overflows = framer.overflows();
        got.discarded = framer.discardedBytes();
        // A failure prints counts instead of the contents, which can be many kilobytes of
        // arbitrary bytes.
        EXPECT_TRUE(got == want) << got.lines.size() << " lines, " << got.overflows
                                 << " overlong, " << got.discarded << " discarded; want "
                                 << want.lines.size() << ", " << want.overflows << ", "
                                 << want.discarded;
        EXPECT_EQ(eventBytes, want.discarded);
        EXPECT_EQ(lineStarts, want.overflows);
    }
}

// ---------------------------------------------------------------------------------------------
// Other line ends: a device's own end byte, a fixed length, silence.

struct EndCase {
    const char* name;
    tolv::FrameEnd end;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // after the chunks, then a flush
    std::string pending;             // before the flush
};

// The values in these helpers are positional and follow the order FrameEnd expects. Trailing ones
// left out take its defaults.
tolv::FrameEnd endByte(char byte) {
    return {tolv::FrameEnd::Kind::Byte, byte};
}
tolv::FrameEnd length(std::size_t n) {
    return {tolv::FrameEnd::Kind::Length, '\n', n};
}
// No test waits for time to pass: the caller's flush stands for the silence. With dropNul false,
// NULs stay in the line as ordinary bytes.
tolv::FrameEnd silence(bool dropNul = true) {
    return {tolv::FrameEnd::Kind::Silence, '\n', 0, 20, dropNul};
}

// In the fixed length case "ab" and "cdefg" give "abcd" and leave "efg"; "h\n" then completes
// "efgh", and the LF stays pending as an ordinary byte. An end byte is handed over as part of its
// line.
const EndCase kEndCases[] = {
    {"etx ends, lf is a byte like others", endByte('\x03'), {"\x02" "a\nb\x03\x02", "c\x03x"},
     {"\x02" "a\nb\x03", "\x02" "c\x03"}, "x"},
    {"fixed length across reads", length(4), {"ab", "cdefg", "h\n"}, {"abcd", "efgh"}, "\n"},
    {"length counts bytes after NULs are dropped", length(3), {"a\0bc"s}, {"abc"}, ""},
    {"silence: everything so far is one line", silence(), {"ab\n", "c\r"}, {"ab\nc\r"}, "ab\nc\r"},
    {"silence keeps NUL when a reply holds it", silence(false), {"a\0b"s}, {"a\0b"s}, "a\0b"s},
    {"nothing to flush", silence(), {}, {}, ""},
};

class Ends : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ends, LinesThenFlush) {
    const EndCase& c = GetParam();
    LineFramer framer;
    // Set before the first feed, so that no byte is framed by the default LF rule.
    framer.setEnd(c.end);
    std::vector<std::string> lines = feedAll(framer, c.chunks);
    EXPECT_EQ(framer.pending(), c.pending);
    // Only silence needs a flush to end a line. The other kinds are compared as they stand after
    // the chunks, with their remainder still pending.
    if (c.end.kind == tolv::FrameEnd::Kind::Silence) {
        // With nothing pending, flush must not hand over an empty line: the case without chunks
        // expects no lines at all.
        framer.flush([&lines](std::string_view line) { lines.emplace_back(line); },
                     [](const LineFramer::Discard&) { FAIL() << "nothing is overlong"; });
        EXPECT_TRUE(framer.pending().empty());
    }
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(LineFramer, Ends, ::testing::ValuesIn(kEndCases),
                         [](const auto& test) { return caseName(test.param.name); });

TEST(LineFramer, SilenceEndsAnOverlongLineAsItsEndByteWould) {
    LineFramer framer;
    framer.setEnd(silence());
    std::vector<LineFramer::Discard> discards;
    const auto onDiscard = [&discards](const LineFramer::Discard& d) { discards.push_back(d); };
    // Passing the cap already reports a discard, before any silence. The flush then reports a
    // second one that marks the end of the same line, so the overflow count stays at 1.
    framer.feed(std::string(kCap + 1, 'x'), [](std::string_view) { FAIL(); }, onDiscard);
    framer.flush([](std::string_view) { FAIL(); }, onDiscard);
    // An ASSERT, because the indexing below would run past the vector if fewer events had arrived.
    ASSERT_EQ(discards.size(), 2u);
    EXPECT_TRUE(discards[0].lineStart);
    EXPECT_TRUE(discards[1].lineEnd);
    EXPECT_EQ(framer.overflows(), 1u);
    // Shows that the flush ended the discarding. Otherwise "ok" would be swallowed as the rest of
    // the overlong line.
    std::vector<std::string> lines;
    framer.feed("ok", [&lines](std::string_view line) { lines.emplace_back(line); });
    framer.flush([&lines](std::string_view line) { lines.emplace_back(line); }, onDiscard);
    EXPECT_EQ(lines, std::vector<std::string>{"ok"});
}

}  // namespace
