// File names from Qt on Win32: names outside the ANSI code page (a user named Jürgen where the
// code page has no ü, "Ω" or "中" under any single-byte one) reach the files whole, as the
// window's Save and Open folder pass them.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <ctime>
#include <filesystem>
#include <string>

#include "log/logstore.h"
#include "log/sessionlog.h"
#include "platform/filepath.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

TEST(FilePathWin, NamesOutsideTheCodePageReachTheFiles) {
    harness::TempDir dir;
    for (const wchar_t* name : {L"J\u00FCrgen", L"\u03A9 Pr\u00FCfstand", L"\u4E2D\u6587"}) {
        const fs::path folder = dir.path() / name / L"tolvaroch";
        const QString folderText = tolv::fromFilePath(folder);
        EXPECT_TRUE(folderText.contains(QString::fromWCharArray(name)));
        EXPECT_EQ(tolv::toFilePath(folderText), folder);

        tolv::LogStore store;
        ASSERT_EQ(tolv::openSessionLog(store, folder, std::time(nullptr)), "");
        store.add("entry");
        EXPECT_EQ(store.filePath().parent_path(), folder);

        // Save, to a name the user typed.
        const QString saved = folderText + QStringLiteral("/Log \u00E4\u03A9\u4E2D.log");
        std::string error;
        ASSERT_TRUE(store.saveAs(tolv::toFilePath(saved), &error)) << error;
        EXPECT_EQ(testsupport::readFile(folder / L"Log \u00E4\u03A9\u4E2D.log"), "entry\n");

        // Open folder: the URL handed to the desktop leads back to the folder.
        const QUrl url = QUrl::fromLocalFile(tolv::fromFilePath(store.filePath().parent_path()));
        EXPECT_EQ(tolv::toFilePath(url.toLocalFile()), folder);
        EXPECT_TRUE(fs::is_directory(tolv::toFilePath(url.toLocalFile())));
    }
}

}  // namespace
