// The runner's output: UTF-16 into a console window whatever its code page, bytes into pipes and
// files. Wine's console cannot show the difference, so the console is a stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/consolecalls_win.h"
#include "platform/textout.h"
#include "platform/wintext_win.h"

namespace {

namespace fs = std::filesystem;

// The fakes below are plain WINAPI functions without a context argument, so their answers and
// their record live in variables of the file. SetUp resets only written and writeWorks; fileType
// and consoleMode keep the values of the test before, so a test sets both before it calls
// writeText.
DWORD fileType = FILE_TYPE_UNKNOWN;
BOOL consoleMode = FALSE;
BOOL writeWorks = TRUE;
std::vector<std::wstring> written;  // each WriteConsoleW's text

DWORD WINAPI fakeFileType(HANDLE) {
    return fileType;
}

BOOL WINAPI fakeConsoleMode(HANDLE, LPDWORD mode) {
    *mode = ENABLE_PROCESSED_OUTPUT;
    return consoleMode;
}

BOOL WINAPI fakeWriteConsole(HANDLE, const VOID* text, DWORD count, LPDWORD wrote, LPVOID) {
    if (!writeWorks)
        return FALSE;
    // The text comes with a count of UTF-16 units, so the length is taken from there and not from
    // a terminating null.
    written.emplace_back(static_cast<const wchar_t*>(text), count);
    *wrote = count;
    return TRUE;
}

class TextOutWin : public ::testing::Test {
  protected:
    void SetUp() override {
        name = fs::temp_directory_path() /
               ("tolv-textout-" + std::to_string(::GetCurrentProcessId()) + ".txt");
        // Binary mode keeps "\n" from becoming CR LF, so content() can be compared byte for byte.
        file = ::_wfopen(name.c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        written.clear();
        writeWorks = TRUE;
        tolv::consoleCalls.getFileType = fakeFileType;
        tolv::consoleCalls.getConsoleMode = fakeConsoleMode;
        tolv::consoleCalls.writeConsole = fakeWriteConsole;
    }
    void TearDown() override {
        // Puts the default calls back, so no fake stays installed after the test.
        tolv::consoleCalls = tolv::ConsoleCalls{};
        if (file != nullptr)
            std::fclose(file);
        // Comes after the fclose, because Windows does not delete a file the C runtime still holds
        // open.
        fs::remove(name);
    }
    std::string content() {
        // Closing flushes what is still buffered before the file is read back. The null pointer
        // keeps TearDown from closing it again; nothing can be written to file after this until
        // the next SetUp.
        std::fclose(file);
        file = nullptr;
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path name;
    std::FILE* file = nullptr;
};

// The literal is split because a hex escape takes every hex digit that follows: "\xBC" directly
// before "fstand" would be read as \xBCf.
const std::string kPath =
    "C:\\Users\\J\xC3\xBCrgen\\Pr\xC3\xBC"
    "fstand-\xCE\xA9\\run.log\n";
const std::wstring kWidePath = L"C:\\Users\\J\u00FCrgen\\Pr\u00FCfstand-\u03A9\\run.log\n";

TEST_F(TextOutWin, AConsoleWindowGetsUtf16AndEverythingElseTheBytes) {
    const struct {
        const char* what;
        DWORD type;
        BOOL mode;
        bool console;
    } cases[] = {
        {"console window", FILE_TYPE_CHAR, TRUE, true},
        {"NUL or a serial port: a device without a console mode", FILE_TYPE_CHAR, FALSE, false},
        {"pipe", FILE_TYPE_PIPE, FALSE, false},
        {"file", FILE_TYPE_DISK, FALSE, false},
    };
    for (const auto& c : cases) {
        // content() closed the previous case's file, so each case gets a new one and an empty
        // record; gtest's own TearDown clears up after the last.
        TearDown();
        SetUp();
        fileType = c.type;
        consoleMode = c.mode;
        EXPECT_TRUE(tolv::writeText(file, kPath)) << c.what;
        if (c.console) {
            EXPECT_EQ(written, std::vector<std::wstring>{kWidePath}) << c.what;
            EXPECT_EQ(content(), "") << c.what;
        } else {
            EXPECT_TRUE(written.empty()) << c.what;
            EXPECT_EQ(content(), kPath) << c.what;
        }
    }
}

// Long text goes to the console in pieces it takes, none of which splits a character.
TEST_F(TextOutWin, LongTextReachesTheConsoleWholeInPiecesThatSplitNoCharacter) {
    fileType = FILE_TYPE_CHAR;
    consoleMode = TRUE;
    // U+1F600 is a surrogate pair in UTF-16; the first one straddles the first piece's end.
    std::string text(tolv::kConsoleChunk - 1, 'a');
    // Each round adds four UTF-16 units (a pair, a blank, one for U+03A9), 12000 in all.
    for (int i = 0; i < 3000; ++i)
        text += "\xF0\x9F\x98\x80 \xCE\xA9";
    ASSERT_TRUE(tolv::writeText(file, text));
    ASSERT_GT(written.size(), 1u);
    std::wstring all;
    for (const std::wstring& piece : written) {
        EXPECT_LE(piece.size(), tolv::kConsoleChunk);
        // A piece ending in a high surrogate would have its pair cut in two.
        EXPECT_FALSE(IS_HIGH_SURROGATE(piece.back()));
        all += piece;
    }
    EXPECT_EQ(all, tolv::toWide(text));
}

TEST_F(TextOutWin, AConsoleThatTakesNothingIsAFailure) {
    fileType = FILE_TYPE_CHAR;
    consoleMode = TRUE;
    writeWorks = FALSE;
    EXPECT_FALSE(tolv::writeText(file, kPath));
}

}  // namespace
