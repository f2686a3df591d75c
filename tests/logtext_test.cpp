/*
 * Checks how logged bytes become readable text and how that text is searched. escapeControls
 * writes marks and unescapeMarks reads them back, so most tests run the pair as a round trip and
 * compare with the input. The reader also takes forms the writer does not produce, such as
 * lower-case names, so these are tested by reading alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/escape.h"
#include "log/logtext.h"

namespace {

TEST(LogText, EveryByteWithoutAGlyphHasADistinctShortMark) {
    std::set<std::string> names;
    for (int b = 0; b < 256; ++b) {
        const std::string_view mark = tolv::byteMark(static_cast<unsigned char>(b));
        // Marked are 0x00 to 0x1F, 0x7F to 0xA0 and 0xAD: 32 + 34 + 1 = 67 values. Any other byte
        // must give an empty mark.
        const bool marked = b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD;
        EXPECT_EQ(!mark.empty(), marked) << b;
        EXPECT_LE(mark.size(), tolv::kMarkCells) << b;
        if (marked) {
            // insert returns false in second for a mark already seen; a shared mark could not be
            // read back to one byte.
            EXPECT_TRUE(names.insert(std::string(mark)).second) << "twice: " << mark;
        }
    }
    EXPECT_EQ(tolv::byteMark(0x02), "STX");
    EXPECT_EQ(tolv::byteMark(0x03), "ETX");
    EXPECT_EQ(tolv::byteMark(0x04), "EOT");
    EXPECT_EQ(tolv::byteMark(0x9F), "9F");
    // The 0x02 takes kMarkCells, the other three bytes one cell each. The literal is split because
    // \x02B would be read as the single byte 0x2B.
    EXPECT_EQ(tolv::lineCells(std::string("A\x02"
                                          "B\xe4",
                                          4)),
              3u + tolv::kMarkCells);
}

TEST(LogText, FindTakesBackWhatCopyAsTextWrites) {
    for (const std::string& bytes : {std::string("plain \xe4 <html>"),
                                     std::string("\x02"
                                                 "0123\x03\r\n"),
                                     std::string("\0\x7f\x9f<<", 5)}) {
        EXPECT_EQ(tolv::unescapeMarks(tolv::escapeControls(bytes)), bytes)
            << tolv::escapeControls(bytes);
    }
    // Typed by hand: any case, hex for any byte, unknown names and loose brackets stay.
    EXPECT_EQ(tolv::unescapeMarks("<stx>A<41><x42><zz><"),
              "\x02"
              "AAB<zz><");
}

// Every byte, alone and among others, reads back from what escapeControls wrote; text that
// looks like a mark stays text. A control byte's name wins over hex ("<FF>" is form feed).
TEST(LogText, EscapedTextReadsBackToTheSameBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(tolv::unescapeMarks(tolv::escapeControls(one)), one)
            << b << ": " << tolv::escapeControls(one);
        // When one is itself '<' the input is "a<<", which unescaped would read as a single
        // bracket.
        EXPECT_EQ(tolv::unescapeMarks(tolv::escapeControls("a" + one + "<")), "a" + one + "<") << b;
        all += one;
    }
    EXPECT_EQ(tolv::unescapeMarks(tolv::escapeControls(all)), all);
    struct Case {
        const char* name;
        std::string text;   // as written
        std::string bytes;  // as read
    };
    const Case cases[] = {
        {"a device that sends a mark's letters", tolv::escapeControls("<STX>"), "<STX>"},
        {"the same, doubled brackets", tolv::escapeControls("<<STX>>"), "<<STX>>"},
        {"form feed by its name", "<FF>", "\f"},
        {"a name in any case", "<ff>", "\f"},
        {"0xFF as escapeControls writes it", "<xFF>", "\xff"},
        {"hex that is no name", "<9F><A0>", "\x9f\xa0"},
        {"line ends inside an entry", "a<CR><LF>b", "a\r\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolv::unescapeMarks(c.text), c.bytes) << c.name;
    }
    EXPECT_EQ(tolv::escapeControls("<STX>"), "<<STX>");
}

TEST(LogText, FoldedSearchIgnoresLatin1Case) {
    const std::string hay = "Falsche Antwort \xc4rger antwort";
    EXPECT_EQ(tolv::findFolded(hay, "ANTWORT"), 8u);
    EXPECT_EQ(tolv::findFolded(hay, "antwort", 9), 22u);
    EXPECT_EQ(tolv::findFolded(hay, "\xe4rger"), 16u);
    EXPECT_EQ(tolv::findFolded(hay, "missing"), std::string::npos);
    EXPECT_EQ(tolv::rfindFolded(hay, "antwort"), 22u);
    // The limit is exclusive: 22 rules out the hit at 22 and leaves the one at 8, and 8 leaves
    // none. Passing each result back in walks backwards through the hits.
    EXPECT_EQ(tolv::rfindFolded(hay, "antwort", 22), 8u);
    EXPECT_EQ(tolv::rfindFolded(hay, "antwort", 8), std::string::npos);
    EXPECT_EQ(tolv::findFolded("ab", "abc"), std::string::npos);
    EXPECT_EQ(tolv::rfindFolded("ab", ""), std::string::npos);
}

}  // namespace
