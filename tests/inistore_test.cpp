/*
 * Pins down how the settings store parses, looks up, edits and prints INI text, and how it loads
 * and saves the file behind it. The text tests build a store with fromText and compare toText byte
 * for byte, so they touch no disk. The file tests share a fixture with a temporary folder and
 * mostly run load, write, save, then inspect bytes, mode and folder listing, because a save writes
 * a temporary file beside the target before replacing it. A file found foreign on load is left
 * alone by later saves, which still report success, whereas a read-only file makes them fail.
 */
#include "settings/inistore.h"
#include "support/app.h"
#include "support/filelimit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using tolv::IniStore;
using namespace std::string_literals;

// Parses and prints in memory, with no file involved. The result is the store's normal form of the
// text, so it equals the input only if that was in normal form already.
std::string roundTrip(std::string_view text) {
    return IniStore::fromText(text).toText();
}

// ---------------------------------------------------------------------------------------------
// Text format

struct FormatCase {
    const char* name;
    // Held as std::string, not const char*, because one case has NUL bytes inside its text and a C
    // string would end at the first of them.
    std::string in;
    std::string out;
};

// Trimming takes blanks and the control bytes below them but not 0x7f: the value "  100 \x7f\x1f"
// loses its leading blanks and the final 0x1f, and keeps "100 \x7f" with the blank inside. In the
// odd headers, a lone "[" is no header but a text line of the section "[]", so the separating
// empty line comes after it, not before. Text ahead of the first section gets no empty line behind
// it.
TEST(IniFormat, ReadsAndWritesTheFileText) {
    const FormatCase cases[] = {
        {"empty text", "", ""},
        {"only blank lines", "\r\n\n \t \r", ""},
        {"CR LF on every line, the last included", "[A]\nk=v", "[A]\r\nk=v\r\n"},
        {"CR LF, LF and CR all end a line", "[A]\r\na=1\nb=2\rc=3\r\n[B]\rd=4",
         "[A]\r\na=1\r\nb=2\r\nc=3\r\n\r\n[B]\r\nd=4\r\n"},
        {"one empty line between sections, none after the last", "[A]\n\n\n[B]\n[C]\n\n\n",
         "[A]\r\n\r\n[B]\r\n\r\n[C]\r\n"},
        {"blanks and control bytes trimmed from lines, names and values",
         "  [ Form ] \t\n\t Left \x01=  100 \x7f\x1f\n", "[Form]\r\nLeft=100 \x7f\r\n"},
        {"inner blanks kept", "[My Section]\nmy key = a  b", "[My Section]\r\nmy key=a  b\r\n"},
        {"value holding =", "[A]\nk = a=b = c", "[A]\r\nk=a=b = c\r\n"},
        {"empty value kept as a key", "[A]\nk=\nj =  ", "[A]\r\nk=\r\nj=\r\n"},
        {"comment kept in place, unchanged", "[A]\na=1\n ; x = 1 \nb=2",
         "[A]\r\na=1\r\n; x = 1\r\nb=2\r\n"},
        {"line without = kept in place", "[A]\na=1\njust text\nb=2",
         "[A]\r\na=1\r\njust text\r\nb=2\r\n"},
        {"text and comments ahead of the first section stay ahead of it",
         "; top\nstray\nx=1\n\n[A]\nk=v", "; top\r\nstray\r\nx=1\r\n[A]\r\nk=v\r\n"},
        {"only text, no section", ";c\nx=1", ";c\r\nx=1\r\n"},
        {"duplicates kept as they are", "[A]\nk=1\nK=2\n[a]\nk=3",
         "[A]\r\nk=1\r\nK=2\r\n\r\n[a]\r\nk=3\r\n"},
        {"odd headers", "[]\n[\n[a]b]\n[x=1]", "[]\r\n[\r\n\r\n[a]b]\r\n\r\n[x=1]\r\n"},
        {"key with an empty name", "[A]\n=v", "[A]\r\n=v\r\n"},
        {"NUL and high bytes are plain bytes", "[A\0B]\nk\xff=\0v\0w\0"s,
         "[A\0B]\r\nk\xff=v\0w\r\n"s},
        {"a leading byte order mark is read through and kept", "\xEF\xBB\xBF[Port]\nSeriell=x",
         "\xEF\xBB\xBF[Port]\r\nSeriell=x\r\n"},
        {"a byte order mark alone is kept", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"only the first byte order mark is one", "\xEF\xBB\xBF\xEF\xBB\xBF[A]",
         "\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\n"},
        // Lines left empty by trimming are not written, so such a mark would lead the next text.
        {"a mark behind control-only lines is the mark", "\n\x01\n\xEF\xBB\xBF[A]",
         "\xEF\xBB\xBF[A]\r\n"},
    };
    // The expected text goes through the same trip, which proves it is a fixed point: a second
    // save of an unchanged store cannot alter the file again.
    for (const auto& c : cases) {
        EXPECT_EQ(roundTrip(c.in), c.out) << c.name;
        // Writing what was read and reading it again gives the same store.
        EXPECT_EQ(roundTrip(c.out), c.out) << c.name;
    }
}

// Inputs of this kind have no hand-written expected text, so the test asks for stability instead:
// the first trip may normalise, the second must change nothing.
TEST(IniFormat, HostileTextRoundTrips) {
    std::string binary;
    // The factor 131 is odd, so 256 consecutive values of i give each byte value once, starting 7,
    // 138, 13. The 4096 rounds cover the full byte range 16 times in a scrambled order, line ends,
    // brackets and NUL included.
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>((i * 131 + 7) % 256));
    const std::string inputs[] = {
        binary,
        "[" + std::string(1 << 20, 'x') + "]\n" + std::string(1 << 20, 'k') + "=v",
        std::string(100000, '\r'),
        std::string(100000, '['),
        "[a]\n" + std::string(100000, '='),
    };
    for (const auto& in : inputs) {
        // The raw input is not compared, since trimming and line-end conversion may rightly change
        // it.
        const std::string once = roundTrip(in);
        EXPECT_EQ(roundTrip(once), once);
    }
}

TEST(IniFormat, ManySectionsAndKeysStayUsable) {
    // Thousands of sections and a section with many keys: lookups find the right entry and the
    // text comes back unchanged.
    std::ostringstream text;
    // The text is built in normal form, with CR LF ends, one empty line between sections and none
    // after the last, so that toText can be compared with the input itself.
    for (int s = 0; s < 5000; ++s)
        text << "[S" << s << "]\r\nk=" << s << "\r\n\r\n";
    text << "[Big]\r\n";
    for (int k = 0; k < 100000; ++k)
        text << "key" << k << "=" << k << "\r\n";
    const std::string in = text.str();
    IniStore store = IniStore::fromText(in);
    // 5000 numbered sections and [Big].
    EXPECT_EQ(store.sectionCount(), 5001u);
    // The lookups use the other letter case and aim at the last entries, so they also cover case
    // folding over large tables. The default -1 is not among the stored values and would show a
    // miss.
    EXPECT_EQ(store.readInteger("s4999", "K", -1), 4999);
    EXPECT_EQ(store.readInteger("BIG", "KEY99999", -1), 99999);
    EXPECT_EQ(store.toText(), in);
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(IniRead, NamesMatchIgnoringAsciiCaseOnly) {
    // 0xC4 and 0xE4 differ by 0x20, exactly as an ASCII capital differs from its small letter, so
    // folding by that bit alone would wrongly merge them.
    const IniStore store = IniStore::fromText("[form]\nLEFT=5\n[\xc4rger]\n\xe4=1\n");
    EXPECT_EQ(store.readInteger("Form", "Left", 0), 5);
    EXPECT_EQ(store.readString("FORM", "left", "d"), "5");
    EXPECT_EQ(store.readString("\xc4rger", "\xe4", "d"), "1");
    // Only A-Z fold: these bytes are different letters in the code page.
    EXPECT_EQ(store.readString("\xe4rger", "\xe4", "d"), "d");
    // Here the section matches and only the key differs, which shows that the rule holds for key
    // names as well as for section names.
    EXPECT_EQ(store.readString("\xc4rger", "\xc4", "d"), "d");
}

// If the mark were taken as part of the header line, the read would miss the section and the write
// would append a second [Port]. The section count and the final text rule that out.
TEST(IniRead, AByteOrderMarkHidesNoSection) {
    IniStore store = IniStore::fromText("\xEF\xBB\xBF[Port]\r\nSeriell=ttyUSB1\r\n");
    EXPECT_EQ(store.readString("Port", "Seriell", ""), "ttyUSB1");
    store.writeString("Port", "Seriell", "ttyUSB0");
    EXPECT_EQ(store.sectionCount(), 1u);
    EXPECT_EQ(store.toText(), "\xEF\xBB\xBF[Port]\r\nSeriell=ttyUSB0\r\n");
}

// An empty reason means the text is accepted as settings. Empty text and text of comments alone
// pass, and free text is fine once a header has come. Otherwise the reason depends on whether a
// header follows at the start of a later line: "[A]" in the middle of a line does not count, so
// the same leading bytes give different reasons with and without the line break.
TEST(IniRead, ForeignTextIsToldApart) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", ""},
        {"\r\n \n\t", ""},
        {"[Port]\nSeriell=x", ""},
        {"\xEF\xBB\xBF[Port]", ""},
        // The mark is read through where the parser reads it through.
        {"\x01\n\xEF\xBB\xBF[Port]\nSeriell=x", ""},
        {"; my settings\n\n  ;more\n[Form]\nLeft=1", ""},
        {"[A]\nfree text inside a section is ours to keep", ""},
        {"root:x:0:0:root:/root:/bin/bash\n", "no section header"},
        {"; lab PC", ""},
        {"; lab PC\r\n\r\n  ; bench 2\n", ""},
        {"Left=5", "no section header"},
        {"call Anna\n[Port]\nSeriell=x", "text ahead of the first section header"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[A]", "no section header"},  // one mark, then text
        {"; c\nx=1\n[A]", "text ahead of the first section header"},
        {"\x7f\x45\x4c\x46\x02\x01\x01\0\0\0[A]"s, "no section header"},
        {"\x7f\x45\x4c\x46\n[A]", "text ahead of the first section header"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniStore::foreignReason(c.text), c.reason) << c.text;
}

// Lookup settles on the first section of that name and then on the first key within it. It does
// not go on to a later section of the same name when the key is missing.
TEST(IniRead, FirstOccurrenceWins) {
    const IniStore store = IniStore::fromText("[A]\nk=1\nK=2\n[a]\nk=3\nj=4");
    EXPECT_EQ(store.readString("a", "k", ""), "1");
    // A key only in the later duplicate section is not seen: the first section is the one.
    EXPECT_EQ(store.readString("a", "j", "none"), "none");
}

// A key that is present with an empty value returns the empty text, not the default. The default
// is for a missing section, a missing key, an empty name, and for lines that are no entries:
// comments and text without "=".
TEST(IniRead, TextDefaultsOnlyWhenMissing) {
    const IniStore store = IniStore::fromText("[A]\nempty=\nblank=   \n;c=1\nnoeq\n");
    EXPECT_EQ(store.readString("A", "empty", "d"), "");
    EXPECT_EQ(store.readString("A", "blank", "d"), "");
    EXPECT_EQ(store.readString("A", "missing", "d"), "d");
    EXPECT_EQ(store.readString("B", "empty", "d"), "d");
    EXPECT_EQ(store.readString("A", ";c", "d"), "d");  // a comment is not a key
    EXPECT_EQ(store.readString("A", "noeq", "d"), "d");
    EXPECT_EQ(store.readString("", "empty", "d"), "d");
    EXPECT_EQ(store.readString("A", "", "d"), "d");
}

// The default -7 appears in no line, so it marks a refusal. The whole value must be a number once
// blanks are trimmed: "100px" and "1 00" are refused rather than read as 100 or 1. Both $ and 0x
// introduce hexadecimal, so $10 is 16. The range is that of int32: 2147483648 is one too many,
// while -2147483648 still fits.
TEST(IniRead, IntegersFollowTheProgramsRule) {
    struct Case {
        const char* line;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"Left=100", 100},  {"Left=  100  ", 100},   {"Left=\t100\t", 100},
        {"Left=-50", -50},  {"Left=$10", 16},        {"Left=0x1f", 31},
        {"Left=100px", -7}, {"Left=abc", -7},        {"Left=", -7},
        {"Left=1 00", -7},  {"Left=2147483648", -7}, {"Left=-2147483648", INT32_MIN},
        {"Other=100", -7},  {"; Left=100", -7},
    };
    for (const auto& c : cases) {
        // The line goes through the parser, so trimming and the comment rule take part in the
        // result.
        const IniStore store = IniStore::fromText("[Form]\n"s + c.line);
        EXPECT_EQ(store.readInteger("Form", "Left", -7), c.expected) << c.line;
    }
}

// The store keeps " 42 " with its blanks until the text is parsed again, which trims them. Reading
// a number has to ignore them in both states, or a value would change its meaning with a restart.
TEST(IniRead, IntegerWrittenThisSessionReadsLikeAfterReload) {
    IniStore store;
    store.writeString("Form", "Left", " 42 ");
    EXPECT_EQ(store.readInteger("Form", "Left", 0), 42);
    EXPECT_EQ(IniStore::fromText(store.toText()).readInteger("Form", "Left", 0), 42);
}

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
    const char* name;
    // Parsed first, so it need not be in normal form. The expected text shows the normalised lines
    // as well as the effect of the write.
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    // The complete text after the write, so a change to any other line shows up too.
    const char* after;
};

// Refused names are those that would not read back as the same entry: key "[k" with value "v]"
// would print as "[k=v]", which is a header. Values are adapted instead of refused: each CR or LF
// becomes one blank, so "x\r\ny\rz\n" gives two blanks after x and one each after y and z. An
// empty value means removal.
TEST(IniWrite, ChangesOnlyWhatItShould) {
    const WriteCase cases[] = {
        {"new section appended at the end", "[A]\na=1", "B", "b", "2",
         "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
        {"new key appended after the section's entries, comments included", "[A]\na=1\n;end\n[B]",
         "A", "n", "x", "[A]\r\na=1\r\n;end\r\nn=x\r\n\r\n[B]\r\n"},
        {"key updated in place keeping its case", "[form]\nLEFT=1\nTop=2", "Form", "Left", "9",
         "[form]\r\nLEFT=9\r\nTop=2\r\n"},
        {"only the first duplicate is updated", "[A]\nk=1\nk=2\n[a]\nk=3", "A", "K", "9",
         "[A]\r\nk=9\r\nk=2\r\n\r\n[a]\r\nk=3\r\n"},
        {"empty value removes the key, the section stays", "[Port]\nSeriell=COM1\n[B]", "Port",
         "Seriell", "", "[Port]\r\n\r\n[B]\r\n"},
        {"empty value without the section creates nothing", "[A]\na=1", "Port", "Seriell", "",
         "[A]\r\na=1\r\n"},
        {"empty value without the key changes nothing", "[Port]\nx=1", "Port", "Seriell", "",
         "[Port]\r\nx=1\r\n"},
        {"empty value removes the first duplicate only", "[A]\nk=1\nK=2", "a", "k", "",
         "[A]\r\nK=2\r\n"},
        {"empty section name does nothing", "[A]", "", "k", "v", "[A]\r\n"},
        {"empty key name does nothing", "[A]", "A", "", "v", "[A]\r\n"},
        {"all-blank names do nothing", "[A]", " \t", " ", "v", "[A]\r\n"},
        {"names are trimmed", "[A]\nk=1", " A ", " k\t", "2", "[A]\r\nk=2\r\n"},
        {"a blank value is stored as it is", "[A]", "A", "k", " ", "[A]\r\nk= \r\n"},
        {"a key holding = is not written", "[A]", "A", "a=b", "v", "[A]\r\n"},
        {"a key that would read as a comment is not written", "[A]", "A", ";k", "v", "[A]\r\n"},
        {"a key that could read as a header is not written", "[A]", "A", "[k", "v]", "[A]\r\n"},
        {"a line break in a name is not written", "[A]", "A\nB", "k", "v", "[A]\r\n"},
        {"line breaks in a value become blanks", "[A]", "A", "k", "x\r\ny\rz\n",
         "[A]\r\nk=x  y z \r\n"},
        {"first write into a store with only leading text", ";top", "A", "k", "v",
         ";top\r\n[A]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so no write can carry over into the next one.
        IniStore store = IniStore::fromText(c.before);
        store.writeString(c.section, c.key, c.value);
        EXPECT_EQ(store.toText(), c.after) << c.name;
    }
}

// Once k=1 is gone, K=2 is the first match. The last write therefore updates that line and keeps
// its capital K instead of appending a new key.
TEST(IniWrite, RemovingTheFirstDuplicateExposesTheNext) {
    IniStore store = IniStore::fromText("[A]\nk=1\nK=2");
    store.writeString("A", "k", "");
    EXPECT_EQ(store.readString("A", "k", "d"), "2");
    store.writeString("A", "k", "3");
    EXPECT_EQ(store.toText(), "[A]\r\nK=3\r\n");
}

// Both ends of the range are written, the minimum because its magnitude does not fit into an
// int32. The keys come out in the order they were written.
TEST(IniWrite, IntegersInPlainDecimal) {
    IniStore store;
    store.writeInteger("N", "zero", 0);
    store.writeInteger("N", "neg", -50);
    store.writeInteger("N", "max", INT32_MAX);
    store.writeInteger("N", "min", INT32_MIN);
    EXPECT_EQ(store.toText(), "[N]\r\nzero=0\r\nneg=-50\r\nmax=2147483647\r\nmin=-2147483648\r\n");
}

// Writing and then emptying Seriell leaves [Port] without keys, and such a section has to survive
// the trip too. The value "x = y" shows that a line is split at its first "=" when read back.
TEST(IniWrite, WrittenStoreReadsBackTheSame) {
    IniStore store = IniStore::fromText("; head\n[Form]\n;c\nLeft=1\n");
    store.writeString("Form", "Top", "2");
    store.writeString("Port", "Seriell", "/dev/pts/3");
    store.writeString("Port", "Seriell", "");
    store.writeString("Neu", "a", "x = y");
    const std::string text = store.toText();
    EXPECT_EQ(roundTrip(text), text);
    const IniStore again = IniStore::fromText(text);
    EXPECT_EQ(again.readString("neu", "A", ""), "x = y");
    EXPECT_EQ(again.readString("Form", "Top", ""), "2");
}

// ---------------------------------------------------------------------------------------------
// The file

class IniFile : public ::testing::Test {
  protected:
    // Names a file in the temporary folder without creating it, so a test can also use it for a
    // path that does not exist.
    std::string path(const std::string& name) const { return tmp_.file(name); }

    static void put(const std::string& file, const std::string& text) {
        testsupport::writeFile(file, text);
    }
    static std::string get(const std::string& file) { return testsupport::readFile(file); }
    // The folder listing shows temporary files left behind by a save. It is sorted because
    // directory_iterator gives its entries in no specified order.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            result.push_back(e.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    // Must stay above dir_, which is initialised from it: members are initialised in the order of
    // their declaration.
    testsupport::TempDir tmp_;
    const std::string dir_ = tmp_.path().string();
};

TEST_F(IniFile, MissingFileIsAnEmptyStoreAndSaveCreatesIt) {
    IniStore store;
    // A value the store would not write itself, so the check after load shows that a successful
    // load does not touch the string.
    std::string error = "untouched";
    ASSERT_TRUE(store.load(path("a.ini"), &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(store.sectionCount(), 0u);
    store.writeString("A", "k", "v");
    ASSERT_TRUE(store.save(&error)) << error;
    EXPECT_EQ(get(path("a.ini")), "[A]\r\nk=v\r\n");
    // Nothing but the settings file remains, so the temporary file of the save is gone.
    EXPECT_EQ(names(), std::vector<std::string>{"a.ini"});
}

TEST_F(IniFile, LoadReadsAndSaveRewritesTheWholeFile) {
    // Mixed line ends, blanks around "=" and no final line end: the save writes the whole file in
    // normal form, not just the changed line.
    put(path("a.ini"), "; keep\n[Form]\r\n ; here \r\nLeft = 5\rTop=6\n\n[Port]\nSeriell=COM1");
    IniStore store;
    ASSERT_TRUE(store.load(path("a.ini"), nullptr));
    EXPECT_EQ(store.readInteger("form", "left", 0), 5);
    store.writeInteger("Form", "Left", 7);
    ASSERT_TRUE(store.save(nullptr));
    EXPECT_EQ(get(path("a.ini")),
              "; keep\r\n[Form]\r\n; here\r\nLeft=7\r\nTop=6\r\n\r\n[Port]\r\nSeriell=COM1\r\n");
    // Loading again replaces what the store held.
    put(path("a.ini"), "[X]\nx=1");
    ASSERT_TRUE(store.load(path("a.ini"), nullptr));
    EXPECT_EQ(store.toText(), "[X]\r\nx=1\r\n");
}

// A directory stands in for a file that exists but cannot be read. Unlike a missing file it makes
// load fail, and the later save must fail as well, since the store never saw what is there.
TEST_F(IniFile, UnreadableFileIsReportedAndNotOverwritten) {
    const std::string name = path("dir.ini");
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    IniStore store;
    std::string error;
    EXPECT_FALSE(store.load(name, &error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    store.writeString("A", "k", "v");
    // Cleared so that the message of the failed load cannot satisfy the check on the save.
    error.clear();
    EXPECT_FALSE(store.save(&error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(name));
}

TEST_F(IniFile, SaveFailuresNameTheFileAndTheReason) {
    put(path("plain"), "x");
    struct Case {
        std::string file;
        const char* reason;
        // Loading a directory fails at once, so for this case the path has to be free during load
        // and become a directory before the save.
        bool makeDirectoryAfterLoad;
    };
    const Case cases[] = {
        // Root ignores permission bits, so the failures come from the path itself.
        {path("plain") + "/a.ini", "Not a directory", false},
        {path("gone") + "/a.ini", "No such file or directory", false},
        {path("nowdir.ini"), "Is a directory", true},
    };
    for (const auto& c : cases) {
        IniStore store;
        // All three paths count as missing files at this point, even the one that leads through a
        // plain file, so load succeeds and the failure is left to save.
        ASSERT_TRUE(store.load(c.file, nullptr)) << c.file;
        if (c.makeDirectoryAfterLoad) {
            ASSERT_EQ(::mkdir(c.file.c_str(), 0755), 0);
        }
        store.writeString("A", "k", "v");
        std::string error;
        EXPECT_FALSE(store.save(&error)) << c.file;
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(get(path("plain")), "x");
    // No temporary file is left after the failures, and the missing folder "gone" has not been
    // created.
    EXPECT_EQ(names(), (std::vector<std::string>{"nowdir.ini", "plain"}));
}

// A store made from text has no file until it is loaded with a name. Saving it must fail with a
// reason instead of dropping the data silently.
TEST_F(IniFile, SaveWithoutFileNameFails) {
    IniStore store = IniStore::fromText("[A]");
    std::string error;
    EXPECT_FALSE(store.save(&error));
    EXPECT_FALSE(error.empty());
}

TEST_F(IniFile, InterruptedSaveLeavesTheOldFileIntact) {
    const std::string name = path("a.ini");
    put(name, "[Old]\r\nk=1\r\n");
    IniStore store;
    ASSERT_TRUE(store.load(name, nullptr));
    store.writeString("New", "k", "2");
    std::string tempSeen;
    std::string tempText;
    // The hook runs once the new text is written and before it replaces the file. The temporary
    // file is read here because the abandoned save removes it, as the listing below shows.
    store.setBeforeCommit([&](const std::string& temp) {
        tempSeen = temp;
        tempText = get(temp);
        return false;  // the "crash" between writing the new text and replacing the file
    });
    std::string error;
    EXPECT_FALSE(store.save(&error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    // The new text was complete, in the same folder, before the point of replacing.
    EXPECT_EQ(std::filesystem::path(tempSeen).parent_path(), std::filesystem::path(dir_));
    EXPECT_EQ(tempText, "[Old]\r\nk=1\r\n\r\n[New]\r\nk=2\r\n");
    EXPECT_EQ(get(name), "[Old]\r\nk=1\r\n");
    // Abandoning the save has removed the temporary file.
    EXPECT_EQ(names(), std::vector<std::string>{"a.ini"});

    // Without the hook the same store saves normally: the failed attempt has not lost the pending
    // change.
    store.setBeforeCommit(nullptr);
    ASSERT_TRUE(store.save(&error)) << error;
    EXPECT_EQ(get(name), tempText);
}

// The save puts a new file in place of the old one, so the mode does not carry over by itself and
// has to be copied.
TEST_F(IniFile, SaveKeepsPermissionBits) {
    const std::string name = path("a.ini");
    put(name, "[A]\n");
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    IniStore store;
    ASSERT_TRUE(store.load(name, nullptr));
    store.writeString("A", "k", "v");
    ASSERT_TRUE(store.save(nullptr));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds alongside the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The link is relative, so its target is found from the folder of the link, not from the working
// directory. Replacing the link itself would leave a plain file there and the real settings out of
// date.
TEST_F(IniFile, SaveThroughASymlinkReplacesItsTarget) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    put(path("real/a.ini"), "[A]\n");
    ASSERT_EQ(::symlink("real/a.ini", path("link.ini").c_str()), 0);
    IniStore store;
    ASSERT_TRUE(store.load(path("link.ini"), nullptr));
    store.writeString("A", "k", "v");
    std::string error;
    ASSERT_TRUE(store.save(&error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.ini")));
    EXPECT_EQ(get(path("real/a.ini")), "[A]\r\nk=v\r\n");
}

// Each link points to the other, so the path never resolves. This must not pass for a missing
// file, which would load as an empty store; the message names the path that was asked for.
TEST_F(IniFile, SymlinkLoopFails) {
    ASSERT_EQ(::symlink("b.ini", path("a.ini").c_str()), 0);
    ASSERT_EQ(::symlink("a.ini", path("b.ini").c_str()), 0);
    IniStore store;
    std::string error;
    EXPECT_FALSE(store.load(path("a.ini"), &error));
    EXPECT_NE(error.find(path("a.ini")), std::string::npos) << error;
}

TEST_F(IniFile, LargeBinaryFileIsLeftAsItIs) {
    std::string text;
    // The product wraps modulo 2^32, which is well defined for unsigned values, and the shift
    // keeps its top byte: 0x00, 0x9E, 0x3C and so on. The result is 3 MiB of scattered but
    // repeatable bytes, above the 1 MiB limit.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        text.push_back(static_cast<char>((i * 2654435761u) >> 24));
    put(path("big.ini"), text);
    IniStore store;
    EXPECT_FALSE(store.load(path("big.ini"), nullptr));
    EXPECT_TRUE(store.foreign());
    // For a foreign file, true means there was nothing to do, not that something was written.
    ASSERT_TRUE(store.save(nullptr));
    EXPECT_EQ(get(path("big.ini")), text);
    EXPECT_EQ(roundTrip(text), IniStore::fromText(text).toText());
}

TEST_F(IniFile, AForeignFileIsReportedAndNeverWrittenOver) {
    const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    put(path("passwd"), passwd);
    // The owner may write to this file, so it is not the read-only rule that protects it here.
    ASSERT_EQ(::chmod(path("passwd").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("passwd", path("a.ini").c_str()), 0);
    IniStore store;
    std::string error;
    EXPECT_FALSE(store.load(path("a.ini"), &error));
    // The message names the path as given, the link, and not the file it leads to.
    EXPECT_EQ(error, "Settings file \"" + path("a.ini") +
                         "\" left alone, it is not a settings file (no section header)");
    EXPECT_TRUE(store.foreign());
    EXPECT_EQ(store.sectionCount(), 0u);  // none of its text is taken for values
    store.writeString("Port", "Seriell", "ttyUSB0");
    error.clear();
    // The load has already told the user, so the save stays quiet and succeeds, although the value
    // written above is dropped.
    EXPECT_TRUE(store.save(&error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(get(path("passwd")), passwd);
    EXPECT_TRUE(std::filesystem::is_symlink(path("a.ini")));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.ini", "passwd"}));

    // Loading a settings file afterwards makes the store an ordinary one again.
    put(path("b.ini"), "[A]\n");
    ASSERT_TRUE(store.load(path("b.ini"), nullptr));
    EXPECT_FALSE(store.foreign());
    store.writeString("A", "k", "v");
    ASSERT_TRUE(store.save(nullptr));
    EXPECT_EQ(get(path("b.ini")), "[A]\r\nk=v\r\n");
}

TEST_F(IniFile, AFileOverOneMebibyteIsForeignAndNotRead) {
    struct Case {
        const char* what;
        off_t size;  // a sparse file: NUL bytes, which read as no lines at all
        bool foreign;
    };
    const Case cases[] = {
        {"1 MiB", off_t{1} << 20, false},
        {"1 MiB and a byte", (off_t{1} << 20) + 1, true},
        {"512 MiB", off_t{512} << 20, true},
    };
    for (const auto& c : cases) {
        const std::string name = path("big.ini");
        // Removes the result of the previous round, so that each size starts from a new empty
        // file.
        std::filesystem::remove(name);
        put(name, "");
        // Extends the empty file without writing data, which lets even the 512 MiB case stay cheap
        // on disk.
        ASSERT_EQ(::truncate(name.c_str(), c.size), 0) << c.what;
        IniStore store;
        std::string error;
        // The limit is inclusive: 1048576 bytes are still read, one more byte makes the file
        // foreign.
        EXPECT_EQ(store.load(name, &error), !c.foreign) << c.what;
        EXPECT_EQ(store.foreign(), c.foreign) << c.what;
        EXPECT_EQ(error, c.foreign
                             ? "Settings file \"" + name +
                                   "\" left alone, it is not a settings file (larger than 1 MiB)"
                             : "")
            << c.what;
        store.writeString("Port", "Seriell", "ttyUSB0");
        ASSERT_TRUE(store.save(nullptr)) << c.what;
        // An accepted file now holds just "[Port]\r\nSeriell=ttyUSB0\r\n", 8 + 17 = 25 bytes. A
        // foreign one keeps its full size.
        EXPECT_EQ(std::filesystem::file_size(name),
                  c.foreign ? static_cast<std::uintmax_t>(c.size) : 25u)
            << c.what;
    }
}

// Replacing a file by renaming needs write permission on the folder, not on the file, so the mode
// of the file would not stop it. The save has to look at the mode itself.
TEST_F(IniFile, AReadOnlyFileIsNeverReplacedAndToldOnce) {
    const struct {
        mode_t mode;
        bool readOnly;
    } cases[] = {{0444, true}, {0400, true}, {0644, false}, {0600, false}};
    for (const auto& c : cases) {
        const std::string name = path("a.ini");
        put(name, "[A]\r\n");
        ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
        IniStore store;
        ASSERT_TRUE(store.load(name, nullptr)) << std::oct << c.mode;
        store.writeString("A", "k", "v");
        std::string first;
        std::string second;
        EXPECT_EQ(store.save(&first), !c.readOnly) << std::oct << c.mode;
        // The second save fails like the first but with an empty message, so repeated saves do not
        // repeat the same complaint. Callers must go by the return value, not by the text.
        EXPECT_EQ(store.save(&second), !c.readOnly) << std::oct << c.mode;
        EXPECT_EQ(first, c.readOnly ? "Cannot write settings file \"" + name +
                                          "\": it is read-only, so it is left as it is"
                                    : "")
            << std::oct << c.mode;
        EXPECT_EQ(second, "") << std::oct << c.mode;
        EXPECT_EQ(get(name), c.readOnly ? "[A]\r\n" : "[A]\r\nk=v\r\n") << std::oct << c.mode;
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // A refused save leaves no temporary file either. The mode is then opened up again so that
        // the next round can rewrite the file.
        EXPECT_EQ(names(), std::vector<std::string>{"a.ini"}) << std::oct << c.mode;
        ::chmod(name.c_str(), 0644);
    }
}

// A save that hits the file-size limit or a full disk: the write of the temporary file fails
// part-way. Runs in a child, whose limit binds the save alone.
TEST_F(IniFile, AFailedWriteKeepsTheOldFileAndIsToldOnce) {
    const std::string name = path("a.ini");
    const std::string old = "[Form]\r\nLeft=5\r\n";
    put(name, old);
    // The value of 8192 bytes alone exceeds the limit of 4096, so the write cannot complete.
    const auto told = testsupport::reportUnderFileSizeLimit(4096, [&] {
        IniStore store;
        if (!store.load(name, nullptr))
            ::_exit(1);
        store.writeString("Port", "Seriell", std::string(8192, 'x'));
        // The outcome goes back as text, because a failed expectation inside the child would not
        // count in the parent's test result.
        std::string out;
        for (int i = 0; i < 2; ++i) {
            std::string e;
            out += (store.save(&e) ? "saved: " : "failed: ") + e + "\n";
        }
        return out;
    });
    ASSERT_TRUE(told);
    // Both saves fail, but only the first gives the reason: the line for the second ends right
    // after "failed: ".
    EXPECT_EQ(*told, "failed: Cannot write settings file \"" + name +
                        "\": File too large\n"
                        "failed: \n");
    EXPECT_EQ(get(name), old);
    EXPECT_EQ(names(), std::vector<std::string>{"a.ini"});
}

// A stale name has the form file name, ".", pid, "-", number, ".tmp", where the pid belongs to no
// running process. The names to be kept each break one part of that form, so a looser match would
// delete one of them.
TEST_F(IniFile, SaveRemovesTheStaleTemporaryFilesOfItsOwnFileOnly) {
    const std::string name = path("a.ini");
    put(name, "[A]\n");
    // A pid above any the kernel hands out stands for a process killed during its save; our
    // parent is alive and may still be saving.
    const std::string alive = std::to_string(::getppid());
    const std::string dead = "2147483646";
    const std::vector<std::string> stale = {"a.ini." + dead + "-0.tmp",
                                            "a.ini." + dead + "-17.tmp"};
    const std::vector<std::string> kept = {
        "a.ini." + alive + "-0.tmp",  // a save under way
        "b.ini." + dead + "-0.tmp",   // another file's
        "a.ini.tmp",
        "a.ini." + dead + ".tmp",
        "a.ini.x" + dead + "-0.tmp",
        "a.ini." + dead + "-0.tmp.keep",
        "xa.ini." + dead + "-0.tmp",
        "a.ini." + dead + "-0x.tmp",
    };
    for (const auto& f : stale)
        put(path(f), "[A]\r\nhalf");
    for (const auto& f : kept)
        put(path(f), "x");
    // It has a stale name but is a directory, so the clean-up must pass over it without making the
    // save fail.
    ASSERT_EQ(::mkdir(path("a.ini." + dead + "-1.tmp").c_str(), 0755), 0);  // not a file

    IniStore store;
    ASSERT_TRUE(store.load(name, nullptr));
    store.writeString("A", "k", "v");
    std::string error;
    ASSERT_TRUE(store.save(&error)) << error;

    // What must remain is the kept names, the settings file and the directory. The comparison also
    // shows that the save has removed its own temporary file.
    std::vector<std::string> expected = kept;
    expected.push_back("a.ini");
    expected.push_back("a.ini." + dead + "-1.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(get(name), "[A]\r\nk=v\r\n");
}

}  // namespace
