#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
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

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::time_t at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class SessionLog : public ::testing::Test {
  protected:
    harness::TempDir dir;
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
    unsetenv("HOME");
    EXPECT_EQ(tolv::defaultLogFolder(), fs::path());
    setenv("HOME", savedHome.c_str(), 1);
    if (!savedState.empty())
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
}
#endif

TEST_F(SessionLog, FileNamesSortByStartTime) {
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
    EXPECT_EQ(readFile(store.filePath()), "09:41:07 Tolvaroch V0.0.8B01 gestartet\n");

    // A second start within the same second gets a name of its own.
    tolv::LogStore second;
    EXPECT_EQ(tolv::openSessionLog(second, folder, at(2024, 5, 1, 9, 41, 7)), "");
    EXPECT_EQ(second.filePath(), folder / "2024-05-01_09-41-07-2.log");
}

TEST_F(SessionLog, AFolderThatCannotBeMadeLeavesTheLogInMemoryAndSaysWhy) {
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

struct RetentionCase {
    const char* name;
    tolv::SessionRetention keep;
    std::vector<std::string> kept;  // besides the current file and the unrelated one
};

TEST_F(SessionLog, RetentionRemovesTheOldestBeyondCountOrSize) {
    const std::vector<std::pair<std::string, std::size_t>> older = {
        {"2024-01-01_00-00-00.log", 100},
        {"2024-01-01_00-00-00-2.log", 100},
        {"2024-01-02_00-00-00.log", 300},
        {"2024-02-01_00-00-00.log", 100},
        {"2024-03-01_00-00-00.log", 100}};
    const RetentionCase cases[] = {
        {"within both limits",
         {10, 10000},
         {"2024-01-01_00-00-00-2.log", "2024-01-01_00-00-00.log", "2024-01-02_00-00-00.log",
          "2024-02-01_00-00-00.log", "2024-03-01_00-00-00.log"}},
        {"count: the current one counts too",
         {3, 10000},
         {"2024-02-01_00-00-00.log", "2024-03-01_00-00-00.log"}},
        {"size: older ones together",
         {10, 500},
         {"2024-01-02_00-00-00.log", "2024-02-01_00-00-00.log", "2024-03-01_00-00-00.log"}},
        {"size: what is older than a removed file goes too",
         {10, 450},
         {"2024-02-01_00-00-00.log", "2024-03-01_00-00-00.log"}},
        {"same second: the later start is newer",
         {5, 10000},
         {"2024-01-01_00-00-00-2.log", "2024-01-02_00-00-00.log", "2024-02-01_00-00-00.log",
          "2024-03-01_00-00-00.log"}},
        {"nothing but the current one", {1, 0}, {}},
    };
    for (const auto& c : cases) {
        harness::TempDir d;
        for (const auto& [name, size] : older) {
            writeFile(d.file(name), std::string(size, 'x'));
        }
        writeFile(d.file("notes.txt"), "not ours");
        tolv::LogStore store;
        ASSERT_EQ(tolv::openSessionLog(store, d.path(), at(2024, 6, 1, 12, 0, 0), c.keep), "")
            << c.name;
        store.add(std::string(5000, 'y'));  // the current file is never the one to go
        tolv::pruneSessionLogs(d.path(), store.filePath(), c.keep);
        std::vector<std::string> expected = c.kept;
        expected.push_back("2024-06-01_12-00-00.log");
        expected.push_back("notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(d.path()), expected) << c.name;
    }
}

// Another instance in this process: its file is held the same way as from any other process.
TEST_F(SessionLog, RetentionLeavesAFileAnotherStoreStillWritesUntilItEnds) {
    auto other = std::make_unique<tolv::LogStore>();
    ASSERT_EQ(tolv::openSessionLog(*other, folder, at(2024, 1, 1, 0, 0, 0)), "");
    other->add("running elsewhere");
    writeFile(folder / "2024-01-02_00-00-00.log", "finished");
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1, 0, 0, 0), {1, 0}), "");
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"2024-01-01_00-00-00.log", "2024-06-01_00-00-00.log"}));
    EXPECT_EQ(readFile(folder / "2024-01-01_00-00-00.log"), "running elsewhere\n");
    other->add("still written");
    EXPECT_EQ(other->line(1), "running elsewhere");  // read back from its file

    other.reset();
    EXPECT_EQ(tolv::pruneSessionLogs(folder, store.filePath(), {1, 0}),
              std::vector<fs::path>{folder / "2024-01-01_00-00-00.log"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"2024-06-01_00-00-00.log"});
}

#ifndef _WIN32
TEST_F(SessionLog, RetentionLeavesAFileAnotherInstanceStillWrites) {
    fs::create_directories(folder);
    const fs::path busy = folder / "2024-01-01_00-00-00.log";
    writeFile(busy.string(), "running elsewhere");
    writeFile((folder / "2024-01-02_00-00-00.log").string(), "finished");
    const int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1, 0, 0, 0), {1, 0}), "");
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
        const auto hasDetail = [](std::uint32_t i) { return i % 3 == 1 || i == kEntries - 1; };
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const std::string entry = "09:41:07 entry " + std::to_string(i);
            if (hasDetail(i)) {
                log.add(entry, 0x80000000u | i);
            } else {
                log.add(entry);
            }
        }
        std::uint32_t wrong = 0;
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const std::optional<std::uint32_t> d = log.detail(i);
            if (hasDetail(i) ? d != (0x80000000u | i) : d.has_value())
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << onDisk;
        EXPECT_FALSE(log.detail(kEntries)) << onDisk;
        if (onDisk) {
            EXPECT_EQ(log.detailMemoryBytes(), 0u);
            EXPECT_EQ(log.detailPath(), folder / "2024-05-01_09-41-07.details");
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
    writeFile((folder / "2024-01-01_00-00-00.log").string(), "old\n");
    writeFile((folder / "2024-01-01_00-00-00.details").string(), std::string(12, '\0'));
    tolv::EventLog log;
    ASSERT_EQ(log.openSession(folder, at(2024, 6, 1, 0, 0, 0), {1, 0}), "");
    log.add("09:00:00 new", 7);
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"2024-06-01_00-00-00.details", "2024-06-01_00-00-00.log"}));
}

}  // namespace
