// Session files on Win32: a running instance keeps its file through another instance's clean-up
// and a killed one leaves nothing held; the background flush does not hold up the entries; no
// other program puts another file in the place of a running session's.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/logstore.h"
#include "log/sessionlog.h"
#include "platform/fileio.h"
#include "support/files.h"
#include "win/thisprogram.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kFolderVariable = L"TOLV_TEST_LOG_FOLDER";

std::time_t at(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// What the other instance writes: begun as a session file is, so that retention may remove it
// once that instance is gone.
constexpr const char* kBusyLine = "2024-01-01 00:00:00.000 running elsewhere";

// Another instance: writes its session file in the folder it is given, then runs until killed.
TEST(SessionLogWinHelper, DISABLED_WritesUntilKilled) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(kFolderVariable, folder, MAX_PATH), 0u);
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 1, 1)), "");
    store.add(kBusyLine);
    ::Sleep(120000);
}

TEST(SessionLogWin, AnotherProcessKeepsItsFileUntilItIsKilled) {
    harness::TempDir dir;
    const fs::path folder = dir.path() / "tolvaroch";
    const fs::path busy = folder / "2024-01-01_00-00-00.log";
    ASSERT_TRUE(::SetEnvironmentVariableW(kFolderVariable, folder.c_str()));
    PROCESS_INFORMATION other = testsupport::startThisProgram(
        L"--gtest_also_run_disabled_tests "
        L"--gtest_filter=SessionLogWinHelper.DISABLED_WritesUntilKilled");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testsupport::readFile(busy) != std::string(kBusyLine) + "\n" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(testsupport::readFile(busy), std::string(kBusyLine) + "\n");

    tolv::LogStore store;
    const tolv::SessionRetention keepNothing{std::chrono::hours(0), 0, 0, std::chrono::hours(0)};
    EXPECT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1), keepNothing), "");
    EXPECT_TRUE(fs::exists(busy)) << "removed while its instance still writes it";

    testsupport::endProgram(other);
    EXPECT_EQ(tolv::pruneSessionLogs(folder, store.filePath(), keepNothing,
                                     std::chrono::file_clock::now()),
              std::vector<fs::path>{busy});
    EXPECT_FALSE(fs::exists(busy));
}

// The flush has a handle of its own, so appends go on while it runs; what they write lands whole
// and in order, and every flush succeeds (it needs write access to the file).
TEST(SessionFileWin, AppendsGoOnWhileAnotherThreadFlushes) {
    harness::TempDir dir;
    const fs::path path = dir.path() / "flushed.log";
    tolv::LogFile file;
    ASSERT_TRUE(file.createNew(path)) << file.error();
    std::atomic<bool> done{false};
    std::atomic<int> flushes{0};
    std::atomic<int> failedFlushes{0};
    std::thread flusher([&] {
        while (!done) {
            if (!file.syncData())
                ++failedFlushes;
            ++flushes;
        }
    });
    std::string expected;
    bool appended = true;
    for (int i = 0; i < 3000 && appended; ++i) {
        const std::string entry = "entry " + std::to_string(i);
        appended = file.append(entry, "\n");
        expected += entry + "\n";
    }
    done = true;
    flusher.join();
    EXPECT_TRUE(appended) << file.error();
    EXPECT_GT(flushes, 0);
    EXPECT_EQ(failedFlushes, 0);
    EXPECT_TRUE(file.syncData());
    EXPECT_EQ(testsupport::readFile(path), expected);
    EXPECT_TRUE(file.close());
}

// Another program may write into a running session's file (the flush's handle needs the file to
// share writing), but neither delete it, move it away, put another file at its name nor save
// over it. What it writes changes the file's size: the store says so once and goes on in a
// fresh file.
TEST(SessionFileWin, AnotherProgramCannotReplaceTheFileAndItsWritesAreNoticed) {
    harness::TempDir dir;
    const fs::path path = dir.path() / "session.log";
    tolv::LogStore store;
    std::string error;
    ASSERT_TRUE(store.openFile(path, &error)) << error;
    store.add("one 1");
    store.add("two 2");

    const fs::path other = dir.path() / "other.log";
    testsupport::writeFile(other, "someone else's\n");
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    EXPECT_FALSE(::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::MoveFileExW(path.c_str(), (dir.path() / "moved.log").c_str(), 0));
    tolv::LogStore saver;
    saver.add("would overwrite");
    EXPECT_FALSE(saver.saveAs(path, &error));
    EXPECT_EQ(testsupport::readFile(path), "one 1\ntwo 2\n");

    const HANDLE writer =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::string text = "another program's own text\n";
    DWORD wrote = 0;
    EXPECT_TRUE(::WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr));
    ::CloseHandle(writer);

    store.add("new 3");
    const auto notice = store.takeNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("replaced by another program"), std::string::npos) << *notice;
    EXPECT_EQ(store.takeNotice(), std::nullopt);
    EXPECT_TRUE(store.onDisk());
    EXPECT_NE(store.filePath(), path);
    EXPECT_EQ(testsupport::readFile(store.filePath()), "new 3\n");
    EXPECT_EQ(store.line(0), "new 3");
    EXPECT_EQ(store.line(1), "?????");  // none of the old file can be told to be ours
}

}  // namespace
