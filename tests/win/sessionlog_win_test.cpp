// Session files of instances in other processes: a running one keeps its file through another
// instance's clean-up, and a killed one leaves nothing held.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/logstore.h"
#include "log/sessionlog.h"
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

// Another instance: writes its session file in the folder it is given, then runs until killed.
TEST(SessionLogWinHelper, DISABLED_WritesUntilKilled) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(kFolderVariable, folder, MAX_PATH), 0u);
    tolv::LogStore store;
    ASSERT_EQ(tolv::openSessionLog(store, folder, at(2024, 1, 1)), "");
    store.add("running elsewhere");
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
    while (testsupport::readFile(busy) != "running elsewhere\n" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(testsupport::readFile(busy), "running elsewhere\n");

    tolv::LogStore store;
    EXPECT_EQ(tolv::openSessionLog(store, folder, at(2024, 6, 1), {1, 0}), "");
    EXPECT_TRUE(fs::exists(busy)) << "removed while its instance still writes it";

    testsupport::endProgram(other);
    EXPECT_EQ(tolv::pruneSessionLogs(folder, store.filePath(), {1, 0}),
              std::vector<fs::path>{busy});
    EXPECT_FALSE(fs::exists(busy));
}

}  // namespace
