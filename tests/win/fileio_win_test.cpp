// The settings file's I/O on Win32: reading, atomic replacement, what is refused, and the
// executable's own path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/filecalls_win.h"
#include "platform/fileio.h"
#include "platform/folders.h"
#include "settings/inistore.h"
#include "settings/settingsfile.h"
#include "win/thisprogram.h"
#include "win/wine.h"

namespace {

namespace fs = std::filesystem;
using tolv::ReadResult;
constexpr std::size_t kMax = tolv::IniStore::kMaxFileSize;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileIoWin : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tolv-fileio-" + std::to_string(::GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(FileIoWin, ReplaceCreatesAndReplacesWholeFiles) {
    const std::string name = file("tolvaroch.ini");
    std::string reason;
    ASSERT_TRUE(tolv::replaceFile(name, "first\r\n", nullptr, &reason)) << reason;
    EXPECT_EQ(slurp(name), "first\r\n");
    ASSERT_TRUE(tolv::replaceFile(name, std::string(100000, 'x'), nullptr, &reason)) << reason;
    EXPECT_EQ(slurp(name), std::string(100000, 'x'));
    ASSERT_TRUE(tolv::replaceFile(name, "", nullptr, &reason)) << reason;
    EXPECT_EQ(slurp(name), "");
    EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";

    std::string content;
    EXPECT_EQ(tolv::readWholeFile(name, kMax, &content, &reason), ReadResult::Ok);
    EXPECT_EQ(tolv::readWholeFile(file("none.ini"), kMax, &content, &reason), ReadResult::Missing);
    EXPECT_EQ(tolv::readWholeFile(file("no/folder.ini"), kMax, &content, &reason),
              ReadResult::Missing);
    fs::resize_file(name, kMax + 1);
    EXPECT_EQ(tolv::readWholeFile(name, kMax, &content, &reason), ReadResult::TooLarge);
    EXPECT_EQ(content, "");
}

TEST_F(FileIoWin, AnInterruptedSaveLeavesTheOldFile) {
    const std::string name = file("tolvaroch.ini");
    std::string reason;
    ASSERT_TRUE(tolv::replaceFile(name, "old", nullptr, &reason));
    std::string seenTemp;
    EXPECT_FALSE(tolv::replaceFile(
        name, "new",
        [&](const std::string& temp) {
            seenTemp = temp;
            EXPECT_EQ(slurp(fs::u8path(temp)), "new");  // complete before it is moved
            return false;
        },
        &reason));
    EXPECT_FALSE(seenTemp.empty());
    EXPECT_EQ(slurp(name), "old");
    EXPECT_EQ(entries(), 1u);
}

// Another program that holds the fresh file for a moment (a virus scanner, the indexer, a sync
// client) delays the save; one that keeps it, or any other error, fails it and leaves the old
// file whole.
DWORD failuresLeft = 0;
DWORD failWith = 0;
int moveCalls = 0;

DWORD waitedMs = 0;

BOOL WINAPI moveOrFail(LPCWSTR from, LPCWSTR to, DWORD flags) {
    ++moveCalls;
    if (failuresLeft > 0) {
        --failuresLeft;
        ::SetLastError(failWith);
        return FALSE;
    }
    return ::MoveFileExW(from, to, flags);
}

// Counts the waits instead of waiting.
void WINAPI countWait(DWORD ms) {
    waitedMs += ms;
}

// The waits add up to about three seconds before the save gives up, as docs/windows.md says: a
// heavy virus scanner may hold a fresh file for a second or more.
TEST_F(FileIoWin, AReplaceHeldByAnotherProgramIsTriedAgain) {
    constexpr DWORD kAllWaits = 3150;
    const struct {
        DWORD failures;
        DWORD error;
        bool saved;
        int calls;
        DWORD waited;
    } cases[] = {
        {2, ERROR_SHARING_VIOLATION, true, 3, 150},
        {2, ERROR_ACCESS_DENIED, true, 3, 150},
        {2, ERROR_LOCK_VIOLATION, true, 3, 150},
        {tolv::kReplaceAttempts - 1, ERROR_SHARING_VIOLATION, true, tolv::kReplaceAttempts,
         kAllWaits},
        {tolv::kReplaceAttempts, ERROR_SHARING_VIOLATION, false, tolv::kReplaceAttempts, kAllWaits},
        {1, ERROR_DISK_FULL, false, 1, 0},
    };
    const std::string name = file("tolvaroch.ini");
    for (const auto& c : cases) {
        std::string reason;
        ASSERT_TRUE(tolv::replaceFile(name, "old", nullptr, &reason)) << reason;
        failuresLeft = c.failures;
        failWith = c.error;
        moveCalls = 0;
        waitedMs = 0;
        tolv::fileCalls.moveFileEx = moveOrFail;
        tolv::fileCalls.sleep = countWait;
        EXPECT_EQ(tolv::replaceFile(name, "new", nullptr, &reason), c.saved) << c.error;
        tolv::fileCalls = tolv::FileCalls{};
        EXPECT_EQ(moveCalls, c.calls) << c.error;
        EXPECT_EQ(waitedMs, c.waited) << c.error;
        EXPECT_EQ(slurp(name), c.saved ? "new" : "old") << c.error;
        EXPECT_EQ(entries(), 1u) << c.error << ": the temporary file is left";
        if (!c.saved) {
            EXPECT_FALSE(reason.empty());
        }
    }
}

// Some file systems and network redirectors cannot say where a name finally leads: the save
// goes to the name as given.
DWORD finalPathError = 0;

DWORD WINAPI finalPathFails(HANDLE, LPWSTR, DWORD, DWORD) {
    ::SetLastError(finalPathError);
    return 0;
}

TEST_F(FileIoWin, ASaveWhereTheSystemCannotResolveTheNameGoesToTheNameGiven) {
    const DWORD errors[] = {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_PATH_NOT_FOUND,
                            ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER};
    const std::string name = file("tolvaroch.ini");
    for (const DWORD error : errors) {
        std::string reason;
        ASSERT_TRUE(tolv::replaceFile(name, "old", nullptr, &reason)) << reason;
        finalPathError = error;
        tolv::fileCalls.getFinalPathNameByHandle = finalPathFails;
        const bool saved = tolv::replaceFile(name, "new", nullptr, &reason);
        tolv::fileCalls = tolv::FileCalls{};
        EXPECT_TRUE(saved) << error << ": " << reason;
        EXPECT_EQ(slurp(name), "new") << error;
        EXPECT_EQ(entries(), 1u) << error;
    }
}

TEST_F(FileIoWin, FoldersAndDevicesAreRefused) {
    fs::create_directories(dir / "folder.ini");
    std::string content;
    std::string reason;
    EXPECT_EQ(tolv::readWholeFile(file("folder.ini"), kMax, &content, &reason), ReadResult::Failed);
    EXPECT_FALSE(reason.empty());
    reason.clear();
    EXPECT_FALSE(tolv::replaceFile(file("folder.ini"), "x", nullptr, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
    EXPECT_NE(tolv::readWholeFile("\\\\.\\NUL", kMax, &content, &reason), ReadResult::Ok);
}

TEST_F(FileIoWin, NonAsciiNamesAreUtf8) {
    const std::string name = (dir / "").string() +
                             "Pr\xC3\xBC"
                             "fstand.ini";
    std::string reason;
    ASSERT_TRUE(tolv::replaceFile(name, "x", nullptr, &reason)) << reason;
    EXPECT_TRUE(fs::exists(dir / L"Pr\u00FCfstand.ini"));
    std::string content;
    EXPECT_EQ(tolv::readWholeFile(name, kMax, &content, &reason), ReadResult::Ok);
    EXPECT_EQ(content, "x");
}

// A link stays a link: the file it leads to is replaced. Creating links needs a privilege on
// Windows that a test may not have; Wine does not resolve them through the handle.
TEST_F(FileIoWin, LinkIsFollowed) {
    if (testsupport::runningUnderWine())
        GTEST_SKIP() << "Wine does not resolve links through GetFinalPathNameByHandle";
    const std::string target = file("real.ini");
    const std::string link = file("link.ini");
    std::string reason;
    ASSERT_TRUE(tolv::replaceFile(target, "old", nullptr, &reason));
    if (!::CreateSymbolicLinkW(fs::path(link).c_str(), fs::path(target).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
    ASSERT_TRUE(tolv::replaceFile(link, "new", nullptr, &reason)) << reason;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_TRUE(fs::is_symlink(link));
}

// The whole store round trip through the Win32 I/O, as the window uses it.
TEST_F(FileIoWin, SettingsStoreSavesAndLoads) {
    const std::string name = tolv::settingsFileName(file("tolvaroch.exe"), true);
    EXPECT_EQ(name, file("tolvaroch.ini"));
    tolv::IniStore store;
    std::string error;
    ASSERT_TRUE(store.load(name, &error)) << error;
    store.writeString("Port", "Seriell", "COM3");
    ASSERT_TRUE(store.save(&error)) << error;
    EXPECT_EQ(slurp(name), "[Port]\r\nSeriell=COM3\r\n");
    tolv::IniStore again;
    ASSERT_TRUE(again.load(name, &error)) << error;
    EXPECT_EQ(again.readString("port", "seriell", ""), "COM3");
}

// Stands for a process in the middle of its save; run only by the test below.
TEST(FileIoWinHelper, DISABLED_SavesForAWhile) {
    ::Sleep(60000);
}

TEST_F(FileIoWin, SaveRemovesTheStaleTemporaryFilesOfItsOwnFileOnly) {
    // A process that has ended stands for one killed during its save; one that runs may still
    // be saving, as this one may.
    PROCESS_INFORMATION ended = testsupport::startThisProgram(L"--gtest_list_tests");
    ASSERT_EQ(::WaitForSingleObject(ended.hProcess, 60000), WAIT_OBJECT_0);
    PROCESS_INFORMATION running = testsupport::startThisProgram(
        L"--gtest_also_run_disabled_tests --gtest_filter=FileIoWinHelper.DISABLED_SavesForAWhile");
    const std::string dead = std::to_string(ended.dwProcessId);
    const std::string alive = std::to_string(running.dwProcessId);
    const std::string own = std::to_string(::GetCurrentProcessId());
    testsupport::endProgram(ended);

    const std::string name = file("a.ini");
    std::string reason;
    ASSERT_TRUE(tolv::replaceFile(name, "[A]\r\n", nullptr, &reason)) << reason;
    const std::vector<std::string> stale = {"a.ini." + dead + "-0.tmp",
                                            "a.ini." + dead + "-17.tmp"};
    const std::vector<std::string> kept = {
        "a.ini." + alive + "-0.tmp",  // a save under way
        "a.ini." + own + "-5.tmp",    // never our own
        "b.ini." + dead + "-0.tmp",   // another file's
        "a.ini.tmp",
        "a.ini." + dead + ".tmp",
        "a.ini." + dead + "-0.tmp.keep",
        "xa.ini." + dead + "-0.tmp",
        "a.ini." + dead + "-0x.tmp",
    };
    for (const auto& f : stale)
        std::ofstream(dir / f, std::ios::binary) << "[A]\r\nhalf";
    for (const auto& f : kept)
        std::ofstream(dir / f, std::ios::binary) << "x";
    fs::create_directories(dir / ("a.ini." + dead + "-1.tmp"));  // not a file

    ASSERT_TRUE(tolv::replaceFile(name, "[A]\r\nk=v\r\n", nullptr, &reason)) << reason;
    testsupport::endProgram(running);

    std::vector<std::string> expected = kept;
    expected.push_back("a.ini");
    expected.push_back("a.ini." + dead + "-1.tmp");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(slurp(name), "[A]\r\nk=v\r\n");
}

TEST(ExecutablePath, IsThisProgramWithBackslashes) {
    const std::string path = tolv::executablePath();
    EXPECT_TRUE(path.ends_with("fileio_win_test.exe")) << path;
    EXPECT_NE(path.find('\\'), std::string::npos) << path;
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
    EXPECT_TRUE(tolv::settingsFileName(path, true).ends_with("fileio_win_test.ini"));
}

}  // namespace
