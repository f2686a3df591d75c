#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ui/core/logstore.h"

namespace {

using namespace std::string_view_literals;

std::vector<std::string> allLines(const tolv::LogStore& store) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < store.lineCount(); ++i) {
        out.emplace_back(store.line(i));
    }
    return out;
}

TEST(LogStore, StartsEmpty) {
    tolv::LogStore store;
    EXPECT_EQ(store.entryCount(), 0u);
    EXPECT_EQ(store.lineCount(), 0u);
    EXPECT_EQ(store.maxLineLength(), 0u);
    EXPECT_EQ(store.line(0), ""sv);
    EXPECT_EQ(store.text(0, 10), "");
}

TEST(LogStore, NewestEntryIsOnTop) {
    tolv::LogStore store;
    store.add("first");
    store.add("second");
    store.add("third");
    EXPECT_EQ(store.entryCount(), 3u);
    EXPECT_EQ(allLines(store), (std::vector<std::string>{"third", "second", "first"}));
}

struct SplitCase {
    const char* name;
    std::string entry;
    std::vector<std::string> lines;
};

TEST(LogStore, SplitsAnEntryIntoVisualLines) {
    const SplitCase cases[] = {
        {"plain", "12:00:00 Start", {"12:00:00 Start"}},
        {"empty entry is one empty line", "", {""}},
        {"trailing CR LF leaves an empty line", "a\r\n", {"a", ""}},
        {"trailing LF leaves an empty line", "a\n", {"a", ""}},
        {"trailing lone CR leaves an empty line", "a\r", {"a", ""}},
        {"CR LF in the middle", "a\r\nb", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"only a break", "\r\n", {"", ""}},
        {"mixed breaks", "x\ry\nz\r\nw", {"x", "y", "z", "w"}},
        {"control bytes stay",
         "\x04\x05\x02"
         "A\x03",
         {"\x04\x05\x02"
          "A\x03"}},
        {"NUL and 0xFF stay", std::string("a\0b\xff\xfe", 5), {std::string("a\0b\xff\xfe", 5)}},
        {"typical wrong reply",
         "12:34:56 Falsche Antwort 1: \x02"
         "0123456789ABCDEFGHIJKLMNOPQ\x03\r\n",
         {"12:34:56 Falsche Antwort 1: \x02"
          "0123456789ABCDEFGHIJKLMNOPQ\x03",
          ""}},
    };
    for (const auto& c : cases) {
        tolv::LogStore store;
        store.add(c.entry);
        EXPECT_EQ(store.entryCount(), 1u) << c.name;
        EXPECT_EQ(allLines(store), c.lines) << c.name;
    }
}

TEST(LogStore, MultiLineEntriesKeepTheirOwnOrderWhileEntriesAreReversed) {
    tolv::LogStore store;
    store.add("old1\r\nold2");
    store.add("mid\r\n");
    store.add("new1\nnew2\rnew3");
    EXPECT_EQ(allLines(store),
              (std::vector<std::string>{"new1", "new2", "new3", "mid", "", "old1", "old2"}));
    EXPECT_EQ(store.lineCount(), 7u);
}

TEST(LogStore, LongestLineIsTracked) {
    tolv::LogStore store;
    store.add("abc");
    store.add("a\r\n1234567\r\nb");
    store.add("12345");
    EXPECT_EQ(store.maxLineLength(), 7u);
}

struct RangeCase {
    std::size_t first;
    std::size_t last;
    std::string text;
};

TEST(LogStore, TextOfARangeJoinsLinesWithLf) {
    tolv::LogStore store;
    store.add("one\r\n");
    store.add("two");
    store.add("three\rfour");
    // Visual lines: three, four, two, one, ""
    const RangeCase cases[] = {
        {0, 4, "three\nfour\ntwo\none\n"},
        {0, 0, "three"},
        {1, 2, "four\ntwo"},
        {2, 3, "two\none"},
        {3, 4, "one\n"},
        {4, 4, ""},
        {2, 100, "two\none\n"},
        {3, 2, ""},
        {5, 9, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.text(c.first, c.last), c.text) << c.first << ".." << c.last;
    }
}

TEST(LogStore, TextKeepsRawBytes) {
    tolv::LogStore store;
    const std::string raw("\x00\x01\x7f\x80\xff", 5);
    store.add(raw);
    EXPECT_EQ(store.text(0, 0), raw);
}

TEST(LogStore, KeepsTheBytesOfEntriesItDoesNotOwn) {
    tolv::LogStore store;
    {
        std::string temp = "transient\r\n";
        store.add(temp);
        temp.assign(temp.size(), 'X');
    }
    EXPECT_EQ(store.line(0), "transient"sv);
}

TEST(LogStore, EntriesLargerThanAChunkAreStoredWhole) {
    tolv::LogStore store;
    const std::string big(200 * 1024, 'b');
    store.add("small before");
    store.add(big);
    store.add("small after");
    EXPECT_EQ(store.line(0), "small after"sv);
    EXPECT_EQ(store.line(1), big);
    EXPECT_EQ(store.line(2), "small before"sv);
    EXPECT_EQ(store.maxLineLength(), big.size());
}

// Enough entries to fill many text chunks and index blocks.
TEST(LogStore, ManyEntriesAreAllPresentNewestFirst) {
    tolv::LogStore store;
    constexpr std::size_t kCount = 200000;
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::string e = "entry " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "");
        store.add(e);
    }
    EXPECT_EQ(store.entryCount(), kCount);
    EXPECT_EQ(store.lineCount(), kCount + (kCount + 2) / 3);

    std::size_t visual = 0;
    for (std::size_t k = 0; k < kCount; ++k) {
        const std::size_t i = kCount - 1 - k;
        ASSERT_EQ(store.line(visual), "entry " + std::to_string(i)) << "entry " << i;
        ++visual;
        if (i % 3 == 0) {
            ASSERT_EQ(store.line(visual), ""sv) << "after entry " << i;
            ++visual;
        }
    }
    EXPECT_EQ(visual, store.lineCount());

    // The whole text, walked in one go, agrees with line-by-line access.
    const std::string all = store.text(0, store.lineCount() - 1);
    std::string expected;
    for (std::size_t v = 0; v < store.lineCount(); ++v) {
        if (v > 0) {
            expected += '\n';
        }
        expected += store.line(v);
    }
    EXPECT_EQ(all, expected);
}

TEST(LogStore, MemoryStaysCloseToTheText) {
    tolv::LogStore store;
    const std::string entry =
        "12:34:56 Falsche Antwort 1: \x02"
        "0123456789ABCDEFGHIJKLMNOPQ\x03\r\n";
    constexpr std::size_t kCount = 100000;
    for (std::size_t i = 0; i < kCount; ++i) {
        store.add(entry);
    }
    EXPECT_EQ(store.textBytes(), kCount * entry.size());
    const double overhead =
        static_cast<double>(store.memoryBytes() - store.textBytes()) / static_cast<double>(kCount);
    EXPECT_LT(overhead, 150.0);
    EXPECT_GE(store.memoryBytes(), store.textBytes());
}

}  // namespace
