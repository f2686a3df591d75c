/*
 * Tests the session log against real files in temporary folders: where the log folder lies, how a
 * session's file is named and opened, which old files go, and how the details of entries come
 * back. The cases open a session through openSessionLog or EventLog with a made-up start time and
 * then look at the returned text, the folder or the files. Retention is part of that opening, so
 * old files have to be written and dated before it. A store or log that is still alive holds its
 * file, and several tests depend on when that object ends.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/eventlog.h"
#include "log/logstore.h"
#include "log/sessionlog.h"
#include "platform/folders.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Directory iteration has no specified order, so the names are sorted before they meet a fixed
// list. In this order a dash comes before a dot: a file ending in -2.log precedes the one without
// a number, and .details precedes .log.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the month from 1 and shifts both fields to what std::tm expects: 2024 becomes 124, May
// becomes 4. The result is local time, so file names show these same numbers in the zone the test
// runs in.
std::time_t at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class SessionLog : public ::testing::Test {
  protected:
    harness::TempDir dir;
    // Neither this folder nor its parent exists yet: openSessionLog has to create both levels.
    fs::path folder = dir.path() / "state" / "tolvaroch";
};

#ifdef _WIN32
TEST_F(SessionLog, FolderIsInTheLocalApplicationData) {
    const fs::path own = tolv::defaultLogFolder();
    EXPECT_TRUE(own.is_absolute()) << own;
    EXPECT_EQ(own.filename(), "tolvaroch");
    EXPECT_TRUE(fs::is_directory(own.parent_path())) << own;
    // The folder of the user's own programs' data, not the roaming one.
    EXPECT_EQ(own.parent_path().filename(), "Local") << own;
}
#else
TEST_F(SessionLog, FolderFollowsXdgStateHome) {
    // Copies, because the pointers from getenv may become invalid once setenv or unsetenv changes
    // the environment.
    const std::string savedState =
        std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_STATE_HOME", "/var/st", 1);
    EXPECT_EQ(tolv::defaultLogFolder(), fs::path("/var/st/tolvaroch"));
    setenv("XDG_STATE_HOME", "relative/st", 1);  // relative paths do not count
    EXPECT_EQ(tolv::defaultLogFolder(), fs::path("/home/someone/.local/state/tolvaroch"));
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(tolv::defaultLogFolder(), fs::path("/home/someone/.local/state/tolvaroch"));
    // With neither variable left there is no place to name, and the answer is an empty path.
    unsetenv("HOME");
    EXPECT_EQ(tolv::defaultLogFolder(), fs::path());
    setenv("HOME", savedHome.c_str(), 1);
    if (!savedState.empty())
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
}
#endif

TEST_F(SessionLog, FileNamesSortByStartTime) {
    // Filled by hand to keep the time zone out of it. The fields run from year to second with
    // leading zeros, which makes the order of names the order of time.
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 41;
    t.tm_sec = 7;
    EXPECT_EQ(tolv::sessionFileName(t), "2024-05-01_09-41-07.log");
    EXPECT_EQ(tolv::sessionFileName(t, 2), "2024-05-01_09-41-07-2.log");
    EXPECT_TRUE(tolv::isSessionFileName("2024-05-01_09-41-07.log"));
    EXPECT_TRUE(tolv::isSessionFileName("2024-05-01_09-41-07-12.log"));
    // Each name breaks the pattern at one point: no stamp, another extension, a blank for the
    // underscore, a dash with no number, a letter for the number, or nothing before the extension.
    for (const char* other : {"notes.log", "2024-05-01_09-41-07.txt", "2024-05-01 09-41-07.log",
                              "2024-05-01_09-41-07-.log", "2024-05-01_09-41-07-x.log", ".log"}) {
        EXPECT_FALSE(tolv::isSessionFileName(other)) << other;
    }
}

TEST_F(SessionLog, OpensANewFileInAFolderItCreates) {
    tolv::LogStore store;
    EXPECT_EQ(tolv::openSessionLog(store, folder, at(2024, 5, 1, 9, 41, 7)), "");
    EXPECT_TRUE(store.onDisk());
    EXPECT_EQ(store.filePath(), folder / "2024-05-01_09-41-07.log");
#ifndef _WIN32
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    store.add("09:41:07 Tolvaroch V0.0.8B01 gestartet");
    // Read while the store is still open, so add must have handed the line to the file by then.
    EXPECT_EQ(readFile(store.filePath()), "09:41:07 Tolvaroch V0.0.8B01 gestartet\n");

    // A second start within the same second gets a name of its own.
    tolv::LogStore second;
    EXPECT_EQ(tolv::openSessionLog(second, folder, at(2024, 5, 1, 9, 41, 7)), "");
    EXPECT_EQ(second.filePath(), folder / "2024-05-01_09-41-07-2.log");
}

// A run of many ports opens a session file for each within one second.
TEST_F(SessionLog, EveryStartWithinOneSecondGetsAFileOfItsOwn) {
    // Keeps the stores alive to the end, so each file is still held while the later ones open.
    std::vector<std::unique_ptr<tolv::LogStore>> stores;
    for (int i = 1; i <= 150; ++i) {
        stores.push_back(std::make_unique<tolv::LogStore>());
        ASSERT_EQ(tolv::openSessionLog(*stores.back(), folder, at(2024, 5, 1, 9, 41, 7)), "") << i;
    }
    // The first file has no number and the second ends in -2, so index 100, the 101st start, gets
    // -101.
    EXPECT_EQ(stores[100]->filePath(), folder / "2024-05-01_09-41-07-101.log");
    EXPECT_EQ(stores.back()->filePath(), folder / "2024-05-01_09-41-07-150.log");
}

TEST_F(SessionLog, AFolderThatCannotBeMadeLeavesTheLogInMemoryAndSaysWhy) {
    // A plain file stands where a folder is needed, so creating the path fails whatever rights the
    // test runs with.
    writeFile(dir.file("plainfile"), "x");
    const fs::path blocked = dir.path() / "plainfile" / "tolvaroch";
    tolv::LogStore store;
    const std::string why = tolv::openSessionLog(store, blocked, at(2024, 5, 1, 9, 0, 0));
    EXPECT_NE(why.find("memory"), std::string::npos) << why;
    EXPECT_NE(why.find(blocked.string()), std::string::npos) << why;
    EXPECT_FALSE(store.onDisk());
    store.add("still logged");
    EXPECT_EQ(store.line(0), "still logged");

#ifdef _WIN32
    EXPECT_NE(tolv::openSessionLog(store, fs::path(), 0).find("application data"),
              std::string::npos);
#else
    EXPECT_NE(tolv::openSessionLog(store, fs::path(), 0).find("HOME"), std::string::npos);
#endif
}

// ---------------------------------------------------------------------------------------------
// Retention

using std::chrono::hours;

constexpr std::chrono::hours kDay{24};

// Keeps nothing the limits decide on: what stays, stays for another reason.
constexpr tolv::SessionRetention kKeepNothing{hours(0), 0, 0, hours(0)};

// File times have a clock of their own whose epoch may differ from the system clock's, so a time_t
// is converted before ages are subtracted from it.
fs::file_time_type fileTimeOf(std::time_t t) {
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t));
}

// The folder the table's cases start from, relative to a new session at kStart: run files
// (with their details file) and files without a run, of various ages and sizes, listed newest
// first; files that are no session files; and a run file another instance holds.
struct FolderFile {
    const char* name;
    bool run;
    std::chrono::hours age;  // last written this long before kStart
    std::size_t size;        // the session file's bytes; a run's details file adds 12
};
// With their details the four runs take 112, 312, 112 and 112 bytes, newest first. Runless files
// lie among them, so a limit applied to the wrong kind gives a wrong listing.
const FolderFile kFolder[] = {
    {"2024-06-01_11-00-00.log", false, hours(1), 40},
    {"2024-05-31_00-00-00-2.log", true, kDay, 100},
    {"2024-05-31_00-00-00.log", false, 2 * kDay, 40},
    {"2024-05-20_00-00-00.log", true, 12 * kDay, 300},
    {"2024-05-10_00-00-00.log", false, 22 * kDay, 40},
    {"2024-05-01_00-00-00.log", true, 31 * kDay, 100},
    {"2024-04-01_00-00-00.log", true, 61 * kDay, 100},
};
// Near misses of the name pattern. They are made 400 days old, beyond the longest age limit in the
// table, so age cannot be what keeps them.
const char* const kForeign[] = {"notes.txt", "2024-05-01_00-00-00.txt", "old.log",
                                "2023-01-01_00-00-00.details", "2024-13-01_00-00-00.log-x"};
const char* const kHeld = "2024-01-01_00-00-00.log";  // a run, 152 days old
const char* const kCurrent = "2024-06-01_12-00-00.log";

struct RetentionCase {
    const char* rule;
    // In the order the cases fill it: greatest age of a run, bytes for all runs together, number
    // of runless files, greatest age of a runless file. Empty braces take the defaults.
    tolv::SessionRetention keep;
    std::vector<std::string> kept;  // of kFolder
};

class Retention : public ::testing::TestWithParam<RetentionCase> {
  protected:
    static std::time_t start() { return at(2024, 6, 1, 12, 0, 0); }
    harness::TempDir dir;
};

TEST_P(Retention, KeepsExactlyTheFilesItsRulesAllow) {
    // Builds the folder, opens a session with the case's limits, which prunes on the way, and
    // compares the whole listing. The files that survive in every case are added below, so the
    // table names just what the limits decide.
    const RetentionCase& c = GetParam();
    const fs::path folder = dir.path();
    const fs::file_time_type now = fileTimeOf(start());
    for (const FolderFile& f : kFolder) {
        // Lines as the session files of this version begin them.
        std::string text(f.size, 'x');
        // Replaces 24 characters by 24, so the file keeps the size from the table; the smallest,
        // 40 bytes, is long enough. Without a stamp at its head, retention would not take the file
        // for the program's own and would leave it.
        text.replace(0, 24, "2024-05-01 09:41:07.412 ");
        writeFile(folder / f.name, text);
        // Set after writing, which would otherwise leave the real time. The details file written
        // next is not dated, so a run's age has to come from its session file.
        fs::last_write_time(folder / f.name, now - f.age);
        if (f.run)
            writeFile(tolv::detailFileOf(folder / f.name), std::string(12, '\0'));
    }
    for (const char* name : kForeign) {
        writeFile(folder / name, "not ours");
        fs::last_write_time(folder / name, now - 400 * kDay);
    }
    fs::create_directory(folder / "2023-02-01_00-00-00.log");  // a folder, not a session file
    tolv::LogStore held;
    std::string error;
    // Opened directly, so nothing is pruned yet. The store lives until the test ends and so holds
    // the file during the pruning.
    ASSERT_TRUE(held.openFile(folder / kHeld, &error)) << error;
    held.add(std::string(5000, 'h'));
    writeFile(tolv::detailFileOf(folder / kHeld), std::string(12, '\0'));
    // Windows may refuse to touch a file another handle holds: the size limits still reach it.
    std::error_code untouched;
    fs::last_write_time(folder / kHeld, now - 152 * kDay, untouched);

    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, start(), c.keep), "");
    ASSERT_EQ(store.filePath(), folder / kCurrent);
    store.add(std::string(5000, 'y'));  // the file being written is never the one to go

    // What no limit may take: the current file, the held run with its details, and the folder
    // named like a session file.
    std::vector<std::string> expected = {kCurrent, kHeld, "2024-01-01_00-00-00.details",
                                         "2023-02-01_00-00-00.log"};
    expected.insert(expected.end(), std::begin(kForeign), std::end(kForeign));
    for (const std::string& name : c.kept) {
        expected.push_back(name);
        const auto* f = std::find_if(std::begin(kFolder), std::end(kFolder),
                                     [&name](const FolderFile& x) { return x.name == name; });
        // A name missing from kFolder is a mistake in the table; stopping here keeps the next line
        // from reading past the array.
        ASSERT_NE(f, std::end(kFolder)) << name;
        if (f->run)
            expected.push_back(tolv::detailFileOf(name).string());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
}

// The size cases in numbers: the newest run needs 100 + 12 bytes and the next 300 + 12, so 424
// holds both. At 423 the second no longer fits, and the two older runs go with it, although their
// 224 bytes would fit into the 311 left. At 111 even the newest run is one byte over. In the count
// case the limit of 1 is used up by the file one hour old; the new session's own file does not
// count against it.
INSTANTIATE_TEST_SUITE_P(
    SessionLog, Retention,
    ::testing::Values(
        RetentionCase{"defaults: runs up to 30 days, runless files up to 7",
                      {},
                      {"2024-06-01_11-00-00.log", "2024-05-31_00-00-00-2.log",
                       "2024-05-31_00-00-00.log", "2024-05-20_00-00-00.log"}},
        RetentionCase{
            "runless files beyond their count go, however young, and free no room",
            {365 * kDay, 1 << 30, 1, 365 * kDay},
            {"2024-06-01_11-00-00.log", "2024-05-31_00-00-00-2.log", "2024-05-20_00-00-00.log",
             "2024-05-01_00-00-00.log", "2024-04-01_00-00-00.log"}},
        RetentionCase{"age: a run last written before the limit goes",
                      {10 * kDay, 1 << 30, 20, 365 * kDay},
                      {"2024-06-01_11-00-00.log", "2024-05-31_00-00-00-2.log",
                       "2024-05-31_00-00-00.log", "2024-05-10_00-00-00.log"}},
        RetentionCase{"size: the newest runs that fit together, details counted",
                      {365 * kDay, 112 + 312, 0, hours(0)},
                      {"2024-05-31_00-00-00-2.log", "2024-05-20_00-00-00.log"}},
        RetentionCase{"size: what is older than a run that had to go goes too",
                      {365 * kDay, 112 + 312 - 1, 0, hours(0)},
                      {"2024-05-31_00-00-00-2.log"}},
        RetentionCase{
            "size: a details file alone can tip a run over", {365 * kDay, 111, 0, hours(0)}, {}},
        RetentionCase{"runless age: the newest runless files go once old enough",
                      {hours(0), 0, 20, kDay},
                      {"2024-06-01_11-00-00.log"}},
        RetentionCase{"nothing but what no limit decides on", kKeepNothing, {}}),
    [](const ::testing::TestParamInfo<RetentionCase>& param) {
        // googletest accepts letters, digits and underscores here and wants each name once. Three
        // rules begin with size, so the index tells them apart: size_3, size_4, size_5. A rule
        // without a colon is used in full.
        std::string name;
        for (const char* p = param.param.rule; *p != ':' && *p != '\0'; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name + "_" + std::to_string(param.index);
    });

// A window opened and closed again and again leaves files without a run: they never push a
// run's file out, and no more of them stay than their count allows.
TEST_F(SessionLog, OpeningAndClosingNeverRemovesARunsFile) {
    {
        tolv::EventLog log;
        ASSERT_EQ(log.openSession(folder, at(2024, 6, 1, 9, 0, 0)), "");
        log.add("09:00:00 Tolvaroch gestartet");
        // This alone makes the session a run: no entry here carries a detail, yet a details file
        // is expected below.
        log.markRun();
        log.add("09:00:01 Abbruch");
    }
    // Each log ends with its pass, so its file is free to go at the next opening. The start times
    // give names from 10-00-01 to 10-00-25.
    for (int i = 1; i <= 25; ++i) {
        tolv::EventLog log;
        ASSERT_EQ(log.openSession(folder, at(2024, 6, 1, 10, 0, i)), "");
        log.add("10:00:00 Tolvaroch gestartet");
    }
    const std::vector<std::string> names = namesIn(folder);
    EXPECT_NE(std::find(names.begin(), names.end(), "2024-06-01_09-00-00.log"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "2024-06-01_09-00-00.details"), names.end());
    // The newest runless files: the 20 the limit allows and the last one, being written.
    EXPECT_EQ(names.size(), 2u + 21u);
    // The run's two files sort first. The last opening finds 24 closed runless files and keeps the
    // newest 20, seconds 05 to 24; with the open one that makes 21.
    EXPECT_EQ(names[2], "2024-06-01_10-00-05.log");
}

// A file of an older version has no stamp with a date and no details file even when it holds a
// run: it is kept as a run's, by age, not removed as runless.
TEST_F(SessionLog, AFileOfAnOlderVersionCountsAsARun) {
    fs::create_directories(folder);
    const std::time_t start = at(2024, 6, 1, 12, 0, 0);
    const fs::file_time_type now = fileTimeOf(start);
    // The first two files are both past the 7 days for runless files and within the 30 for runs. A
    // stamp with the time alone counts as a run and stays at 12 days; a dated stamp without a
    // details file is runless and goes at 11. The third counts as a run but is 92 days old.
    const struct {
        const char* name;
        const char* text;
        std::chrono::hours age;
        bool kept;
    } files[] = {
        {"2024-05-20_00-00-00.log", "09:41:07 Tolvaroch gestartet\n", 12 * kDay, true},
        {"2024-05-21_00-00-00.log", "2024-05-21 09:41:07.412 Tolvaroch gestartet\n", 11 * kDay,
         false},
        {"2024-03-01_00-00-00.log", "09:41:07 Tolvaroch gestartet\n", 92 * kDay, false},
    };
    for (const auto& f : files) {
        writeFile(folder / f.name, f.text);
        fs::last_write_time(folder / f.name, now - f.age);
    }
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, start), "");
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(folder / f.name), f.kept) << f.name;
}

// Retention reads a file's head before it removes it: a file of the user's that is only named
// like a session file stays whatever the limits, its details file too; this program's files of
// both kinds still go.
TEST_F(SessionLog, RetentionNeverRemovesAFileThatIsNotOursWhateverItsName) {
    fs::create_directories(folder);
    const std::time_t start = at(2024, 6, 1, 12, 0, 0);
    const fs::file_time_type now = fileTimeOf(start);
    // The first six texts begin with no complete stamp: plain words, a stamp cut short, binary
    // data, a time without seconds. The last two carry the dated and the time-only form. The text
    // is a std::string because the binary sample starts with a zero byte, where a C string would
    // end; 15 is its full length.
    const struct {
        const char* name;
        std::string text;
        bool details;
        bool kept;
    } files[] = {
        {"2020-01-01_00-00-00.log", "my notes\n", false, true},
        {"2020-01-02_00-00-00.log", "my notes\n", true, true},
        {"2020-01-03_00-00-00.log", "2020", false, true},
        {"2020-01-04_00-00-00.log", "09:41", false, true},
        {"2020-01-05_00-00-00.log", std::string("\0\x01\x02 binary data", 15), false, true},
        {"2020-01-06_00-00-00.log", "2020-01-06 12:00 a note of my own\n", false, true},
        {"2020-01-07_00-00-00.log", "2020-01-07 00:00:00.000 Tolvaroch gestartet\n", true, false},
        {"2020-01-08_00-00-00.log", "09:41:07 Tolvaroch gestartet\n", false, false},
    };
    for (const auto& f : files) {
        writeFile(folder / f.name, f.text);
        if (f.details)
            writeFile(tolv::detailFileOf(folder / f.name), std::string(12, '\0'));
        fs::last_write_time(folder / f.name, now - 400 * kDay);
    }
    tolv::LogStore store;
    // These limits would take each of the files, so one that stays was spared for its head.
    ASSERT_EQ(tolv::openSessionLog(store, folder, start, kKeepNothing), "");
    for (const auto& f : files) {
        EXPECT_EQ(fs::exists(folder / f.name), f.kept) << f.name;
        if (f.details) {
            EXPECT_EQ(fs::exists(tolv::detailFileOf(folder / f.name)), f.kept) << f.name;
        }
    }
}

TEST_F(SessionLog, RetentionLimitsAreReadAsTheOptionsAndSettingsGiveThem) {
    struct DaysCase {
        const char* text;
        std::optional<long> days;
    };
    // Whole days from 1 to 36600 in plain digits pass. Anything around the digits refuses the
    // whole text, so 7d does not become 7.
    const DaysCase days[] = {{"1", 1},   {"30", 30}, {"36600", 36600}, {"36601", {}},
                             {"0", {}},  {"", {}},   {"-1", {}},       {"+3", {}},
                             {"7d", {}}, {" 7", {}}, {"0x10", {}},     {"9999999999", {}}};
    for (const auto& c : days) {
        const auto parsed = tolv::parseKeepDays(c.text);
        // The table counts days but the parsed value is a duration: 30 has to come back as 720
        // hours.
        EXPECT_EQ(parsed.has_value(), c.days.has_value()) << c.text;
        if (parsed && c.days) {
            EXPECT_EQ(*parsed, kDay * *c.days) << c.text;
        }
    }
    struct SizeCase {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    // K, M and G are powers of 1024, in capitals only. 1048576G is 2^20 times 2^30, or 2^50 bytes,
    // and still passes; one G more does not. The last number exceeds 64 bits and must be refused,
    // not wrapped to a smaller limit.
    const SizeCase sizes[] = {{"1", 1},
                              {"4096", 4096},
                              {"1K", 1024},
                              {"500M", std::uint64_t{500} << 20},
                              {"2G", std::uint64_t{2} << 30},
                              {"1048576G", std::uint64_t{1} << 50},
                              {"1048577G", {}},
                              {"0", {}},
                              {"0G", {}},
                              {"", {}},
                              {"G", {}},
                              {"1g", {}},
                              {"1T", {}},
                              {"1.5G", {}},
                              {"1 G", {}},
                              {"-1", {}},
                              {"99999999999999999999", {}}};
    for (const auto& c : sizes)
        EXPECT_EQ(tolv::parseKeepSize(c.text), c.bytes) << c.text;
}

// Another instance in this process: its file is held the same way as from any other process.
TEST_F(SessionLog, RetentionLeavesAFileAnotherStoreStillWritesUntilItEnds) {
    auto other = std::make_unique<tolv::LogStore>();
    ASSERT_EQ(tolv::openSessionLog(*other, folder, at(2024, 1, 1, 0, 0, 0)), "");
    other->setFormat(tolv::LogFormat::Text);  // as a session's log writes it
    other->add("running elsewhere");
    // Finished and held by nobody. That it goes shows the pruning did run, so the other file
    // stayed because it is held.
    writeFile(folder / "2024-01-02_00-00-00.log", "2024-01-02 00:00:00.000 finished\n");
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1, 0, 0, 0), kKeepNothing), "");
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"2024-01-01_00-00-00.log", "2024-06-01_00-00-00.log"}));
    EXPECT_EQ(tolv::fileLineText(readFile(folder / "2024-01-01_00-00-00.log")),
              "running elsewhere\n");
    other->add("still written");
    // line counts from the newest entry: 0 is the one just added, 1 the one before it.
    EXPECT_EQ(other->line(1), "running elsewhere");  // read back from its file

    // Ending the store lets go of its file. The direct pruning now takes it and returns the paths
    // it removed; the current file's path is passed so that it is spared.
    other.reset();
    EXPECT_EQ(tolv::pruneSessionLogs(folder, store.filePath(), kKeepNothing,
                                     fileTimeOf(at(2024, 6, 1, 0, 0, 0))),
              std::vector<fs::path>{folder / "2024-01-01_00-00-00.log"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"2024-06-01_00-00-00.log"});
}

#ifndef _WIN32
// Plays the other instance with a bare descriptor and a shared flock. Such a lock belongs to the
// open file description, so a separately opened descriptor meets it even within one process. It
// must be held until openSessionLog returns, as the pruning happens there.
TEST_F(SessionLog, RetentionLeavesAFileAnotherInstanceStillWrites) {
    fs::create_directories(folder);
    const fs::path busy = folder / "2024-01-01_00-00-00.log";
    writeFile(busy.string(), "2024-01-01 00:00:00.000 running elsewhere\n");
    writeFile((folder / "2024-01-02_00-00-00.log").string(), "2024-01-02 00:00:00.000 finished\n");
    const int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1, 0, 0, 0), kKeepNothing), "");
    ::close(fd);
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"2024-01-01_00-00-00.log", "2024-06-01_00-00-00.log"}));
}

#endif

// ---------------------------------------------------------------------------------------------
// The details of entries

// Details are read back from the file beside the session file, the process keeps none of them;
// without a session file they are kept in memory. Either way every entry gets back the detail it
// was added with, and the entries without one none.
TEST_F(SessionLog, EntryDetailsAreReadBackFromTheirFile) {
    for (const bool onDisk : {true, false}) {
        tolv::EventLog log;
        if (onDisk) {
            ASSERT_EQ(log.openSession(folder, at(2024, 5, 1, 9, 41, 7)), "");
        }
        constexpr std::uint32_t kEntries = 20000;
        // Entries 1, 4, 7 and so on carry a detail. The last index, 19999, leaves the remainder 1
        // too, so there are 20000 / 3 + 1 = 6667 of them.
        const auto hasDetail = [](std::uint32_t i) { return i % 3 == 1 || i == kEntries - 1; };
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const std::string entry = "09:41:07 entry " + std::to_string(i);
            if (hasDetail(i)) {
                // The top bit puts each value beyond the signed 32-bit range, and the low bits
                // tell which entry it belongs to.
                log.add(entry, 0x80000000u | i);
            } else {
                log.add(entry);
            }
        }
        std::uint32_t wrong = 0;
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            // Here the index follows the order of adding, 0 being the oldest, unlike line in
            // LogStore. An empty optional differs from each value, so a lost detail counts as
            // wrong too.
            const std::optional<std::uint32_t> d = log.detail(i);
            if (hasDetail(i) ? d != (0x80000000u | i) : d.has_value())
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << onDisk;
        EXPECT_FALSE(log.detail(kEntries)) << onDisk;
        if (onDisk) {
            EXPECT_EQ(log.detailMemoryBytes(), 0u);
            EXPECT_EQ(log.detailPath(), folder / "2024-05-01_09-41-07.details");
            // 12 bytes for each entry with a detail and none for the others: 12 * 6667 = 80004.
            EXPECT_EQ(fs::file_size(log.detailPath()), std::uintmax_t{12} * (kEntries / 3 + 1));
            // The session file holds the entries alone, as the pane shows them after their
            // stamps.
            EXPECT_EQ(readFile(folder / "2024-05-01_09-41-07.log").substr(tolv::kFileStampSize, 18),
                      " 09:41:07 entry 0\n");
        } else {
            EXPECT_GT(log.detailMemoryBytes(), 0u);
            EXPECT_TRUE(log.detailPath().empty());
        }
    }
}

// A session file that goes is followed by its details file; the current session's stays.
TEST_F(SessionLog, RetentionRemovesADetailsFileWithItsSessionFile) {
    fs::create_directories(folder);
    writeFile((folder / "2024-01-01_00-00-00.log").string(), "2024-01-01 00:00:00.000 old\n");
    writeFile((folder / "2024-01-01_00-00-00.details").string(), std::string(12, '\0'));
    tolv::EventLog log;
    ASSERT_EQ(log.openSession(folder, at(2024, 6, 1, 0, 0, 0), kKeepNothing), "");
    // The detail 7 gives the new session a details file, which has to stand beside its log once
    // the old pair is gone.
    log.add("09:00:00 new", 7);
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"2024-06-01_00-00-00.details", "2024-06-01_00-00-00.log"}));
}

}  // namespace
