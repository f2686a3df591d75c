#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/filelimit.h"
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/logstore.h"
#include "log/logtext.h"
#include "support/files.h"

namespace {

using namespace std::string_view_literals;

enum class Keep { InMemory, OnDisk, AsText };

// Every behaviour of the store holds whether the text is in memory or read back from its file,
// raw or as escaped lines of text.
class LogStoreBoth : public ::testing::TestWithParam<Keep> {
  protected:
    std::unique_ptr<tolv::LogStore> make() {
        auto store = std::make_unique<tolv::LogStore>();
        if (GetParam() != Keep::InMemory) {
            std::string error;
            EXPECT_TRUE(store->openFile(dir.file("s" + std::to_string(++files) + ".log"), &error))
                << error;
        }
        if (GetParam() == Keep::AsText)
            store->setFormat(tolv::LogFormat::Text);
        return store;
    }
    harness::TempDir dir;
    int files = 0;
};

std::vector<std::string> allLines(const tolv::LogStore& store) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < store.lineCount(); ++i)
        out.emplace_back(store.line(i));
    return out;
}

TEST_P(LogStoreBoth, StartsEmpty) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    EXPECT_EQ(store.entryCount(), 0u);
    EXPECT_EQ(store.lineCount(), 0u);
    EXPECT_EQ(store.maxLineLength(), 0u);
    EXPECT_EQ(store.line(0), ""sv);
    EXPECT_EQ(store.text(0, 10), "");
}

TEST_P(LogStoreBoth, NewestEntryIsOnTop) {
    auto owned = make();
    tolv::LogStore& store = *owned;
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

TEST_P(LogStoreBoth, SplitsAnEntryIntoVisualLines) {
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
        auto owned = make();
        tolv::LogStore& store = *owned;
        store.add(c.entry);
        EXPECT_EQ(store.entryCount(), 1u) << c.name;
        EXPECT_EQ(allLines(store), c.lines) << c.name;
    }
}

TEST_P(LogStoreBoth, MultiLineEntriesKeepTheirOwnOrderWhileEntriesAreReversed) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    store.add("old1\r\nold2");
    store.add("mid\r\n");
    store.add("new1\nnew2\rnew3");
    EXPECT_EQ(allLines(store),
              (std::vector<std::string>{"new1", "new2", "new3", "mid", "", "old1", "old2"}));
    EXPECT_EQ(store.lineCount(), 7u);
}

TEST_P(LogStoreBoth, LongestLineIsTracked) {
    auto owned = make();
    tolv::LogStore& store = *owned;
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

TEST_P(LogStoreBoth, TextOfARangeJoinsLinesWithLf) {
    auto owned = make();
    tolv::LogStore& store = *owned;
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

TEST_P(LogStoreBoth, TextKeepsRawBytes) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    const std::string raw("\x00\x01\x7f\x80\xff", 5);
    store.add(raw);
    EXPECT_EQ(store.text(0, 0), raw);
}

TEST_P(LogStoreBoth, KeepsTheBytesOfEntriesItDoesNotOwn) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    {
        std::string temp = "transient\r\n";
        store.add(temp);
        temp.assign(temp.size(), 'X');
    }
    EXPECT_EQ(store.line(0), "transient"sv);
}

TEST_P(LogStoreBoth, EntriesLargerThanAChunkAreStoredWhole) {
    auto owned = make();
    tolv::LogStore& store = *owned;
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
TEST_P(LogStoreBoth, ManyEntriesAreAllPresentNewestFirst) {
    auto owned = make();
    tolv::LogStore& store = *owned;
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
        if (v > 0)
            expected += '\n';
        expected += store.line(v);
    }
    EXPECT_EQ(all, expected);
}

TEST_P(LogStoreBoth, MemoryStaysCloseToTheText) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    const std::string entry =
        "12:34:56 Falsche Antwort 1: \x02"
        "0123456789ABCDEFGHIJKLMNOPQ\x03\r\n";
    constexpr std::size_t kCount = 100000;
    for (std::size_t i = 0; i < kCount; ++i)
        store.add(entry);
    EXPECT_EQ(store.textBytes(), kCount * entry.size());
    const double memory = static_cast<double>(store.memoryBytes());
    if (GetParam() != Keep::InMemory) {
        // On disk the process keeps the index and one read window, not the text.
        EXPECT_LT(memory, 9.0 * kCount + 512 * 1024);
    } else {
        const double overhead = (memory - static_cast<double>(store.textBytes())) / kCount;
        EXPECT_LT(overhead, 150.0);
        EXPECT_GE(memory, static_cast<double>(store.textBytes()));
    }
}

TEST_P(LogStoreBoth, EntryAndLineLookupsAgree) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    store.add("a1\r\na2");  // entry 0: visual lines 3, 4
    store.add("b\r\n");     // entry 1: visual lines 1, 2
    store.add("c");         // entry 2: visual line 0
    const std::size_t entryOf[] = {2, 1, 1, 0, 0};
    for (std::size_t v = 0; v < 5; ++v) {
        EXPECT_EQ(store.entryOfLine(v), entryOf[v]) << v;
    }
    EXPECT_EQ(store.entryOfLine(5), 3u);
    EXPECT_EQ(store.firstLineOfEntry(0), 3u);
    EXPECT_EQ(store.firstLineOfEntry(1), 1u);
    EXPECT_EQ(store.firstLineOfEntry(2), 0u);
    EXPECT_EQ(store.entry(0), "a1\r\na2");
    EXPECT_EQ(store.entry(1), "b\r\n");
    EXPECT_EQ(store.entry(3), "");
}

struct FindCase {
    const char* name;
    const char* needle;
    std::size_t line;
    std::size_t column;
    bool down;
    std::optional<tolv::LogStore::Match> expected;
};

TEST_P(LogStoreBoth, FindWalksThePaneInBothDirections) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    store.add("09:00:00 Timeout Antwort: 1");
    store.add("09:00:01 Falsche Antwort 2: \x02xx\x03\r\n");
    store.add("09:00:02 Abbruch");
    // Visual lines: 0 "..Abbruch", 1 "..Falsche Antwort 2: <STX>xx<ETX>", 2 "", 3 "..Timeout.."
    using M = tolv::LogStore::Match;
    const FindCase cases[] = {
        {"first below the top", "antwort", 0, 0, true, M{1, 17}},
        {"case does not matter", "ABBRUCH", 0, 0, true, M{0, 9}},
        {"from inside a line finds the later match", "antwort", 1, 18, true, M{3, 17}},
        {"nothing further down", "abbruch", 1, 0, true, std::nullopt},
        {"up from a line finds the match before the column", "antwort", 3, 17, false, M{1, 17}},
        {"up from past the end starts at the last line", "antwort", 99, 0, false, M{3, 17}},
        {"control bytes match as bytes", "\x02xx\x03", 0, 0, true, M{1, 28}},
        {"matches never span lines", "Abbruch09", 0, 0, true, std::nullopt},
        {"a whole entry with its CR LF", "09:00:01 Falsche Antwort 2: \x02xx\x03\r\n", 0, 0, true,
         M{1, 0}},
        {"a line's end and the break after it", "XX\x03\r\n", 0, 0, true, M{1, 29}},
        {"the same going up", "xx\x03\r\n", 3, 0, false, M{1, 29}},
        {"a break that is not there", "xx\x03\n", 0, 0, true, std::nullopt},
        {"breaks never join entries", "Abbruch\n09", 0, 0, true, std::nullopt},
        {"empty needle matches nothing", "", 0, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.find(c.needle, c.line, c.column, c.down), c.expected) << c.name;
    }
}

TEST_P(LogStoreBoth, SaveAsWritesEveryEntryOldestFirst) {
    auto owned = make();
    tolv::LogStore& store = *owned;
    store.add("first");
    store.add(std::string("wrong \x02\0\xff\r\n", 11));
    store.add("");
    store.add("last");
    const std::string saved = dir.file("saved.log");
    testsupport::writeFile(saved, "old content that must go away entirely");
    std::string error;
    ASSERT_TRUE(store.saveAs(saved, &error)) << error;
    EXPECT_EQ(testsupport::readFile(saved),
              std::string("first\nwrong \x02\0\xff\r\n\n\nlast\n", 24));
    EXPECT_FALSE(store.saveAs(dir.file("no/such/folder.log"), &error));
    EXPECT_NE(error.find("no/such/folder.log"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Store, LogStoreBoth,
                         ::testing::Values(Keep::InMemory, Keep::OnDisk, Keep::AsText),
                         [](const auto& test) {
                             switch (test.param) {
                                 case Keep::InMemory:
                                     return "InMemory";
                                 case Keep::OnDisk:
                                     return "OnDisk";
                                 case Keep::AsText:
                                     break;
                             }
                             return "AsText";
                         });

}  // namespace

// ---------------------------------------------------------------------------------------------
// The file itself.

namespace {

class LogFile : public ::testing::Test {
  protected:
    harness::TempDir dir;
    std::string path = dir.file("session.log");
};

// Waits for something another thread does; the bound only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(LogFile, HoldsEveryEntryAsItIsAddedOldestFirst) {
    tolv::LogStore store;
    std::string error;
    ASSERT_TRUE(store.openFile(path, &error)) << error;
    EXPECT_TRUE(store.onDisk());
    EXPECT_EQ(store.filePath(), path);
    store.add("09:41:07 Tolvaroch gestartet");
    // Written at once, not when the store closes.
    EXPECT_EQ(testsupport::readFile(path), "09:41:07 Tolvaroch gestartet\n");
    store.add(std::string("09:41:08 Falsche Antwort 1: \x02\0\x80\xff\x03\r\n", 35));
    store.add("09:41:09 ");
    EXPECT_EQ(testsupport::readFile(path),
              "09:41:07 Tolvaroch gestartet\n" +
                  std::string("09:41:08 Falsche Antwort 1: \x02\0\x80\xff\x03\r\n", 35) +
                  "\n09:41:09 \n");
}

// A session file as text: each entry one line, its stamp (local date, time, milliseconds) first,
// its bytes escaped so that `less` and `grep` read the file as text and a line break inside an
// entry starts no line; a note stands between entries as a line of its own. The entries read
// back as they were added, and the pane's lines are those of the raw entries.
TEST_F(LogFile, AsTextEachEntryIsOneStampedLineThatReadsBackToItsBytes) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const tolv::WallTime at = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                              std::chrono::milliseconds(412);
    const std::string stamp = "2026-12-16 14:03:07.412";
    ASSERT_EQ(tolv::fileStamp(at), stamp);
    EXPECT_EQ(tolv::fileStamp(at + std::chrono::milliseconds(588)), "2026-12-16 14:03:08.000");
    EXPECT_EQ(tolv::fileStamp(at + std::chrono::hours(10)), "2026-12-17 00:03:07.412");

    struct Case {
        const char* name;
        std::string entry;  // as added and read back
        std::string text;   // as the file's line holds it after the stamp
    };
    const Case cases[] = {
        {"plain text", "14:03:07 Abbruch", "14:03:07 Abbruch"},
        {"a wrong reply with its line end",
         std::string("14:03:07 Falsche Antwort 2: \x02"
                     "0A\x03\r\n"),
         "14:03:07 Falsche Antwort 2: <STX>0A<ETX><CR><LF>"},
        {"a device that sends a mark's letters", "<STX>x<<", "<<STX>x<<<<"},
        {"form feed and 0xFF", std::string("\f\xff\0", 3), "<FF><xFF><NUL>"},
        {"a lone CR", "a\rb", "a<CR>b"},
        {"Latin-1 and C1", "\xe4\x9f", "<xE4><x9F>"},
        {"an empty entry", "", ""},
    };
    tolv::LogStore store;
    store.setFormat(tolv::LogFormat::Text);
    ASSERT_TRUE(store.openFile(path, nullptr));
    std::string expected;
    std::size_t lines = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(tolv::fileLine(at, c.entry), stamp + " " + c.text) << c.name;
        EXPECT_EQ(tolv::fileLineText(stamp + " " + c.text), c.entry) << c.name;
        store.add(c.entry, at);
        expected += stamp + " " + c.text + "\n";
        tolv::splitLines(c.entry, [&lines](std::string_view) { ++lines; });
        if (&c == &cases[1]) {
            store.addNote("Run started: port /dev/ttyUSB0\x01", at);
            expected += stamp + " Run started: port /dev/ttyUSB0<SOH>\n";
        }
    }
    store.addNote("Run summary: cycles: 0 (0 right)", at);
    expected += stamp + " Run summary: cycles: 0 (0 right)\n";
    EXPECT_EQ(testsupport::readFile(path), expected);
    ASSERT_EQ(store.entryCount(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(store.entry(i), cases[i].entry) << cases[i].name;
    }
    EXPECT_EQ(store.lineCount(), lines);
    EXPECT_EQ(store.line(0), "");
    EXPECT_EQ(store.line(1), "\xe4\x9f");
    // Oldest at the bottom; an entry's own lines keep their order.
    EXPECT_EQ(store.line(lines - 1), "14:03:07 Abbruch");
    EXPECT_EQ(store.line(lines - 2), "");
    EXPECT_EQ(store.line(lines - 3),
              "14:03:07 Falsche Antwort 2: \x02"
              "0A\x03");
    EXPECT_EQ(store.line(lines - 4), "<STX>x<<");
    EXPECT_EQ(store.find("\x03\r\n", 0, 0, true), (tolv::LogStore::Match{lines - 3, 31}));
    EXPECT_EQ(store.find("<STX>", 0, 0, true), (tolv::LogStore::Match{lines - 4, 0}));

    // A raw store keeps no notes.
    tolv::LogStore raw;
    raw.addNote("Run started");
    EXPECT_EQ(raw.entryCount(), 0u);
    EXPECT_EQ(raw.lineCount(), 0u);
}

TEST_F(LogFile, NeverReplacesAnExistingFile) {
    testsupport::writeFile(path, "someone else's");
    tolv::LogStore store;
    std::string error;
    EXPECT_FALSE(store.openFile(path, &error));
    // "File exists" (Linux, Wine), "The file exists" (Windows)
    EXPECT_NE(error.find("ile exists"), std::string::npos) << error;
    EXPECT_FALSE(store.onDisk());
    store.add("kept in memory");
    EXPECT_EQ(store.line(0), "kept in memory");
    EXPECT_EQ(testsupport::readFile(path), "someone else's");
}

TEST_F(LogFile, LongEntriesAreReadBackFromTheFileNotKeptInMemory) {
    tolv::LogStore store;
    ASSERT_TRUE(store.openFile(path, nullptr));
    constexpr std::size_t kCount = 300;
    const std::size_t before = store.memoryBytes();
    for (std::size_t i = 0; i < kCount; ++i) {
        std::string e(64 * 1024, static_cast<char>('a' + i % 26));
        e += std::to_string(i) + "\r\n";
        store.add(e);
    }
    EXPECT_EQ(store.lineCount(), 2 * kCount);
    // ~19 MB went to the file; the process holds an index and a read window.
    EXPECT_LT(store.memoryBytes() - before, 600u * 1024u);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{150}, kCount - 1}) {
        const std::string line = store.line(2 * (kCount - 1 - i));
        ASSERT_EQ(line.size(), 64 * 1024 + std::to_string(i).size()) << i;
        EXPECT_EQ(line.front(), static_cast<char>('a' + i % 26)) << i;
        EXPECT_EQ(line.substr(64 * 1024), std::to_string(i)) << i;
    }
    EXPECT_EQ(store.maxLineLength(), 64u * 1024u + 3u);
}

// A log no pane shows keeps nothing per entry: a runner's memory does not grow with a long run's
// entries, while its file holds them all and the count goes on.
TEST_F(LogFile, AFlatStoreWritesEveryEntryAndKeepsNothingPerEntry) {
    tolv::LogStore store;
    store.setFormat(tolv::LogFormat::Text);
    store.setFlat();
    ASSERT_TRUE(store.openFile(path, nullptr));
    store.add("first");
    const std::size_t before = store.memoryBytes();
    constexpr std::size_t kCount = 50000;
    for (std::size_t i = 1; i < kCount; ++i)
        store.add("entry " + std::to_string(i));
    EXPECT_EQ(store.memoryBytes(), before);
    EXPECT_EQ(store.entryCount(), kCount);
    EXPECT_TRUE(store.flat());
    const std::string text = testsupport::readFile(path);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kCount);
    EXPECT_NE(text.find(" entry 49999\n"), std::string::npos);
    // Nothing reads back, and nothing reads past what it keeps.
    EXPECT_EQ(store.lineCount(), 0u);
    EXPECT_EQ(store.entry(kCount - 1), "");
    EXPECT_EQ(store.line(0), "");
    EXPECT_FALSE(store.find("entry", 0, 0, true).has_value());
}

#ifndef _WIN32
TEST_F(LogFile, AKilledProcessLosesNoEntryItAdded) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        tolv::LogStore store;
        if (!store.openFile(path, nullptr))
            ::_exit(1);
        for (int i = 0;; ++i) {
            store.add("entry " + std::to_string(i));
            // Told only after add() returned: the parent may kill at any moment after this.
            if (::write(report[1], &i, sizeof i) != sizeof i)
                ::_exit(2);
        }
    }
    ::close(report[1]);
    int last = -1;
    while (last < 2000) {
        ASSERT_EQ(::read(report[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;

    // Every entry reported is there, in order, and the file holds whole entries only: the
    // child went on adding after its last report was read, and write() hands over whole entries.
    const std::string content = testsupport::readFile(path);
    std::string expected;
    int i = 0;
    while (expected.size() < content.size())
        expected += "entry " + std::to_string(i++) + "\n";
    EXPECT_GT(i, last);
    EXPECT_EQ(content, expected);
}
#endif

TEST_F(LogFile, EntriesReachTheDiskWithoutWaitingForMore) {
    tolv::LogStore store;
    ASSERT_TRUE(store.openFile(path, nullptr));
    store.add("one");
    store.add("two");
    // Nothing else happens: the background flush alone must get them to the disk.
    EXPECT_TRUE(eventually([&] { return store.syncedBytes() == 8; }));
    store.add("three");
    EXPECT_TRUE(eventually([&] { return store.syncedBytes() == 14; }));
}


// The file of a running session, this one's or another's, is never written over by a save.
TEST_F(LogFile, SaveAsRefusesTheFileOfARunningSession) {
    struct Case {
        const char* name;
        bool own;
    };
    for (const Case c : {Case{"this session's file", true}, Case{"another session's", false}}) {
        const std::string file = dir.file(std::string(c.own ? "own" : "other") + ".log");
        tolv::LogStore writer;
        ASSERT_TRUE(writer.openFile(file, nullptr)) << c.name;
        writer.add("precious");
        tolv::LogStore other;
        other.add("would overwrite");
        std::string error;
        EXPECT_FALSE((c.own ? writer : other).saveAs(file, &error)) << c.name;
#ifdef _WIN32
        EXPECT_NE(error, "") << c.name;  // the system's own refusal: the file is not shared
#else
        EXPECT_NE(error.find("running session"), std::string::npos) << c.name << ": " << error;
#endif
        EXPECT_EQ(testsupport::readFile(file), "precious\n") << c.name;
    }
}

#ifndef _WIN32
// Another program cuts the file short or puts another file at its path: the store notices it
// at the next entry (a file in its place within a second) or in checkFile(), which the pane
// calls when a read came back short; it says so once and goes on in a fresh file. What the old
// file still holds stays readable; what it lost reads as '?'.
TEST_F(LogFile, AFileCutShortByAnotherProgramIsFollowedByAFreshOne) {
    enum class Change { TruncateToZero, TruncateAfterFirst, ReplaceAtPath, WrittenOver };
    struct Case {
        const char* name;
        Change change;
        bool checked;  // checkFile() before the next entry
        std::vector<std::string> oldLines;  // oldest first, as read after the change
    };
    const Case cases[] = {
        {"truncated to nothing", Change::TruncateToZero, false, {"?????", "?????", "?????"}},
        {"truncated after the first entry", Change::TruncateAfterFirst, false,
         {"one 1", "?????", "?????"}},
        {"another file at the path", Change::ReplaceAtPath, true, {"one 1", "two 2", "thr 3"}},
        {"written over by another program", Change::WrittenOver, false,
         {"?????", "?????", "?????"}},
        {"truncated, noticed by a read", Change::TruncateToZero, true, {"?????", "?????", "?????"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir.file("cut" + std::to_string(++n) + ".log");
        tolv::LogStore store;
        ASSERT_TRUE(store.openFile(file, nullptr)) << c.name;
        for (const char* e : {"one 1", "two 2", "thr 3"})
            store.add(e);
        switch (c.change) {
            case Change::TruncateToZero:
                ASSERT_EQ(::truncate(file.c_str(), 0), 0);
                break;
            case Change::TruncateAfterFirst:
                ASSERT_EQ(::truncate(file.c_str(), 6), 0);
                break;
            case Change::ReplaceAtPath:
                ASSERT_EQ(::rename(file.c_str(), (file + ".1").c_str()), 0);
                testsupport::writeFile(file, "someone else's\n");
                break;
            case Change::WrittenOver:
                testsupport::writeFile(file, "another instance's log\n");
                break;
        }
        if (c.checked) {
            if (c.change == Change::TruncateToZero) {
                EXPECT_EQ(store.line(0), "?????") << c.name;
                EXPECT_TRUE(store.fileTrouble()) << c.name;
            }
            EXPECT_TRUE(store.checkFile()) << c.name;
        }
        store.add("new 4");
        store.add("new 5");
        const auto notice = store.takeNotice();
        ASSERT_TRUE(notice.has_value()) << c.name;
        EXPECT_NE(notice->find(file), std::string::npos) << c.name << ": " << *notice;
        EXPECT_NE(notice->find(store.filePath().string()), std::string::npos)
            << c.name << ": " << *notice;
        EXPECT_EQ(store.takeNotice(), std::nullopt) << c.name;
        EXPECT_TRUE(store.onDisk()) << c.name;
        EXPECT_NE(store.filePath(), file) << c.name;
        EXPECT_EQ(testsupport::readFile(store.filePath().string()), "new 4\nnew 5\n") << c.name;
        std::vector<std::string> expected = {"new 5", "new 4"};
        expected.insert(expected.end(), c.oldLines.rbegin(), c.oldLines.rend());
        EXPECT_EQ(allLines(store), expected) << c.name;
        EXPECT_FALSE(store.checkFile()) << c.name;
    }
}

// A file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes the kernel refuse a write with
// EFBIG, part of an entry or all of it: the store treats it as a full disk. The limit is the
// child's own, so nothing else of the test feels it.
TEST_F(LogFile, AFileSizeLimitIsLikeAFullDisk) {
    struct Case {
        const char* name;
        rlim_t limit;
        int entriesInFile;
    };
    // Each entry is 15 bytes with its LF.
    const Case cases[] = {
        {"limit within an entry", 100, 6},
        {"limit at an entry's end", 90, 6},
        {"limit below the first entry", 10, 0},
        {"limit at the first entry's end", 15, 1},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file("limit" + std::to_string(c.limit) + ".log");
        const auto got = testsupport::reportUnderFileSizeLimit(c.limit, [&] {
            tolv::LogStore store;
            if (!store.openFile(file, nullptr))
                ::_exit(1);
            // One line per entry: on disk after it, and the notice it brought (or "-").
            std::string out;
            for (int i = 0; i < 10; ++i) {
                store.add("entry number " + std::to_string(i));
                const auto notice = store.takeNotice();
                out += std::string(store.onDisk() ? "disk " : "memory ") +
                       (notice ? *notice : std::string("-")) + "\n";
            }
            for (std::size_t k = 0; k < 10; ++k)
                out += store.line(k) + "\n";
            return out;
        });
        ASSERT_TRUE(got) << c.name;

        std::string expected;
        for (int i = 0; i < 10; ++i) {
            if (i < c.entriesInFile) {
                expected += "disk -\n";
            } else if (i == c.entriesInFile) {
                expected += "memory Error: Log file " + file +
                            ": File too large; new entries are kept in memory only\n";
            } else {
                expected += "memory -\n";
            }
        }
        std::string inFile;
        for (int i = 9; i >= 0; --i)
            expected += "entry number " + std::to_string(i) + "\n";
        for (int i = 0; i < c.entriesInFile; ++i)
            inFile += "entry number " + std::to_string(i) + "\n";
        EXPECT_EQ(*got, expected) << c.name;
        EXPECT_EQ(testsupport::readFile(file), inFile) << c.name;
    }
}

// A save takes the place of an earlier file of that name only once it is written whole: one
// that fails (here the file would grow past the limit) leaves the earlier file as it was, and
// no temporary file behind.
TEST_F(LogFile, AFailedSaveLeavesTheEarlierFileAsItWas) {
    const std::string file = dir.file("kept.log");
    testsupport::writeFile(file, "the earlier save\n");
    const auto got = testsupport::reportUnderFileSizeLimit(64, [&] {
        tolv::LogStore store;
        for (int i = 0; i < 20; ++i)
            store.add("entry number " + std::to_string(i));
        std::string error;
        return std::string(store.saveAs(file, &error) ? "saved" : "failed: ") + error;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "failed: " + file + ": File too large");
    EXPECT_EQ(testsupport::readFile(file), "the earlier save\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}
#endif

TEST(MonotonicIndex, KeepsValuesFarAboveTheirBlockBase) {
    tolv::MonotonicIndex index;
    std::vector<std::uint64_t> values;
    std::uint64_t v = 5;
    for (int i = 0; i < 10000; ++i) {
        // Mostly small steps, now and then one of several GiB.
        v += (i % 997 == 0) ? (std::uint64_t{5} << 30) : static_cast<std::uint64_t>(i % 70);
        values.push_back(v);
        index.push(v);
    }
    ASSERT_EQ(index.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(index[i], values[i]) << i;
    }
}

}  // namespace
