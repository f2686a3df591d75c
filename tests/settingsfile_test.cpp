/*
 * Tests the settings file: its name derived from the program's path, the window geometry read from
 * it and clamped to the screen, and its text after a start and a close. The SettingsFile fixture
 * replays both ends of the program in start and close. Each loads the file into a fresh IniStore,
 * changes it and saves it, so the two share just the file on disk and the values handed over. The
 * exact text is compared, because comments, section order and the user's spelling have to survive.
 */
#include "settings/settingsfile.h"
#include "support/app.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "settings/version.h"

namespace {

using tolv::Geometry;
using tolv::IniStore;

// ---------------------------------------------------------------------------------------------
// File name

TEST(SettingsFileName, ReplacesTheExtension) {
    struct Case {
        const char* exePath;
        // Matters in these cases for the empty path alone: with it a fixed name is used, without
        // it just the extension is left.
        bool withFallback;
        const char* expected;
    };
    // The extension starts at the last dot, provided it stands after the last slash, backslash or
    // colon; otherwise .ini is appended. So the dot in /opt/v1.2/tolvaroch is left alone, while
    // /a/.hidden, where the dot begins the name, becomes /a/.ini.
    const Case cases[] = {
        {"/usr/local/bin/tolvaroch", true, "/usr/local/bin/tolvaroch.ini"},
        {"/opt/tolv/tolvaroch.bin", true, "/opt/tolv/tolvaroch.ini"},
        {"C:\\Programme\\Tolv\\Tolvaroch.exe", true, "C:\\Programme\\Tolv\\Tolvaroch.ini"},
        {"/opt/v1.2/tolvaroch", true, "/opt/v1.2/tolvaroch.ini"},  // dot in a folder only
        {"C:\\v1.2\\tolvaroch", false, "C:\\v1.2\\tolvaroch.ini"},
        {"C:prog.v2", true, "C:prog.ini"},  // drive separator
        {"C:.x", true, "C:.ini"},
        {"/a/b.c.d", true, "/a/b.c.ini"},  // the last dot only
        {"/a/.hidden", true, "/a/.ini"},
        {"/a/b.", true, "/a/b.ini"},
        {"tolvaroch", true, "tolvaroch.ini"},
        {"tolvaroch.exe", false, "tolvaroch.ini"},
        {"", true, "Brisolvander.ini"},
        {"", false, ".ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::settingsFileName(c.exePath, c.withFallback), c.expected)
            << '"' << c.exePath << "\" fallback=" << c.withFallback;
    }
}

// ---------------------------------------------------------------------------------------------
// Clamp

TEST(ClampToScreen, StepsInTheirOrder) {
    struct Case {
        const char* name;
        Geometry in;
        int screenWidth;
        int screenHeight;
        Geometry out;
    };
    // The expected positions are the screen less the size: 1024 - 438 = 586 for the right edge,
    // 768 - 353 = 415 for the bottom, 1920 - 438 = 1482 on the larger screen. A window smaller
    // than the screen is moved and keeps its size; a larger one is cut to the screen and put at 0.
    const Case cases[] = {
        {"fits: unchanged", {705, 241, 438, 353}, 1920, 1080, {705, 241, 438, 353}},
        {"negative left", {-50, 10, 438, 353}, 1024, 768, {0, 10, 438, 353}},
        {"negative top", {10, -5, 438, 353}, 1024, 768, {10, 0, 438, 353}},
        {"right edge past the screen", {900, 10, 438, 353}, 1024, 768, {586, 10, 438, 353}},
        {"bottom edge past the screen", {10, 700, 438, 353}, 1024, 768, {10, 415, 438, 353}},
        {"wider than the screen, left positive", {300, 0, 2000, 353}, 1024, 768, {0, 0, 1024, 353}},
        {"higher than the screen, top positive", {0, 300, 438, 2000}, 1024, 768, {0, 0, 438, 768}},
        {"saved on a display to the right",
         {2500, 100, 438, 353},
         1920,
         1080,
         {1482, 100, 438, 353}},
        {"saved on a display below", {100, 1500, 438, 353}, 1920, 1080, {100, 727, 438, 353}},
        {"saved at negative coordinates", {-1500, -900, 438, 353}, 1920, 1080, {0, 0, 438, 353}},
        {"exactly at the edge", {586, 415, 438, 353}, 1024, 768, {586, 415, 438, 353}},
        // Step order shows: negative left is fixed first, then the right edge moves it again.
        {"negative left and too wide", {-10, 0, 5000, 10}, 1024, 768, {0, 0, 1024, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::clampToScreen(c.in, c.screenWidth, c.screenHeight), c.out) << c.name;
    }
}

TEST(ClampToScreen, SumsDoNotOverflow) {
    struct Case {
        Geometry in;
        Geometry out;
    };
    // In the first two rows left plus width exceeds the int range, which is undefined behaviour in
    // plain int arithmetic. In the fourth, INT_MAX - 100 still lies past the right edge, so left
    // becomes 1024 + 100 = 1124. In the fifth, INT_MAX + INT_MIN is -1, short of that edge, so
    // left stays.
    const Case cases[] = {
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 0, 1024, 768}},
        {{INT_MAX, INT_MAX, 100, 100}, {924, 668, 100, 100}},
        {{INT_MIN, INT_MIN, 100, 100}, {0, 0, 100, 100}},
        // A negative size is no step's business; the edge sums must still be formed right.
        {{INT_MAX, INT_MAX, -100, -100}, {1124, 868, -100, -100}},
        {{INT_MAX, 0, INT_MIN, INT_MIN}, {INT_MAX, 0, INT_MIN, INT_MIN}},
        {{10, 10, INT_MIN, INT_MIN}, {10, 10, INT_MIN, INT_MIN}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolv::clampToScreen(c.in, 1024, 768), c.out)
            << c.in.left << ' ' << c.in.top << ' ' << c.in.width << ' ' << c.in.height;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading the geometry

TEST(ReadGeometry, UsesStoredIntegersElseTheCurrentValue) {
    // Section and keys are found whatever their case, and blanks around the number are ignored. A
    // value that is no integer as a whole, such as 100px, is not read in part: that field keeps
    // the current value and the others are still read.
    const IniStore store =
        IniStore::fromText("[form]\nLEFT=  100  \nTop=100px\nWidth=abc\nHeight=\n");
    EXPECT_EQ(tolv::readGeometry(store, {1, 2, 3, 4}), (Geometry{100, 2, 3, 4}));
    EXPECT_EQ(tolv::readGeometry(IniStore(), {1, 2, 3, 4}), (Geometry{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------------------------
// The file across a start and a close of the program

class SettingsFile : public ::testing::Test {
  protected:
    static constexpr Geometry kDesign{705, 241, 438, 353};

    void put(const std::string& text) const { testsupport::writeFile(file_, text); }
    std::string get() const { return testsupport::readFile(file_); }

    // What window creation does with the file; returns the port that readSetting gave.
    std::string start(Geometry* geometry, const std::string& firstPort) const {
        IniStore store;
        // A file that does not exist yet loads as an empty store and counts as success; the first
        // start depends on it.
        EXPECT_TRUE(store.load(file_, nullptr));
        // Written before the port, so a new file has [Programm] first, then [Port], with [Form]
        // added at the close. The geometry is read here but not written, so clamped values reach
        // the file only through close.
        store.writeString(tolv::kSectionProgramm, tolv::kKeyVersion, tolv::kVersion);
        *geometry = tolv::clampToScreen(tolv::readGeometry(store, *geometry), 1920, 1080);
        std::string error;
        const std::string port =
            tolv::readSetting(store, tolv::kSectionPort, tolv::kKeySeriell, firstPort, &error);
        EXPECT_EQ(error, "");
        // readSetting saves by itself when it has to store the default. With a port already in the
        // file, this save is the one that writes the version.
        EXPECT_TRUE(store.save(&error)) << error;
        return port;
    }
    // What window destruction does with the file.
    void close(Geometry geometry, const std::string& port) const {
        // Loads the file anew instead of keeping the store from the start, so the close works on
        // what the file holds by then.
        IniStore store;
        EXPECT_TRUE(store.load(file_, nullptr));
        tolv::writeGeometry(store, geometry);
        // An empty port removes the key, and adds no section where there was none.
        store.writeString(tolv::kSectionPort, tolv::kKeySeriell, port);
        std::string error;
        EXPECT_TRUE(store.save(&error)) << error;
    }

    testsupport::TempDir tmp_;
    const std::string dir_ = tmp_.path().string();
    // Built from dir_, which needs tmp_: members are initialised in the order of their
    // declaration, so these three must keep it.
    const std::string file_ = tolv::settingsFileName(dir_ + "/tolvaroch", true);
};

TEST_F(SettingsFile, FirstStartAndCloseLeaveTheKnownFile) {
    Geometry geometry = kDesign;
    EXPECT_EQ(start(&geometry, "COM1"), "COM1");
    EXPECT_EQ(geometry, kDesign);
    close(geometry, "COM1");
    EXPECT_EQ(get(),
              "[Programm]\r\n"
              "Version=" +
                  std::string(tolv::kVersion) +
                  "\r\n"
                  "\r\n"
                  "[Port]\r\n"
                  "Seriell=COM1\r\n"
                  "\r\n"
                  "[Form]\r\n"
                  "Left=705\r\n"
                  "Top=241\r\n"
                  "Width=438\r\n"
                  "Height=353\r\n");
    EXPECT_EQ(dir_ + "/tolvaroch.ini", file_);
}

TEST_F(SettingsFile, HandEditedFileSurvivesAStartAndAClose) {
    put("[form]\r\n; placed by hand\r\nLEFT=2500\r\nTop=-20\r\n\r\n"
        "[Programm]\r\nVersion=0.0.7\r\n\r\n[Port]\r\nSeriell=/dev/ttyUSB0\r\n");
    // 2500 lies past the right edge and -20 above the top, so the clamp gives 1920 - 438 = 1482
    // and 0. Width and Height are missing from the file and come from the design.
    Geometry geometry = kDesign;
    EXPECT_EQ(start(&geometry, "COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(geometry, (Geometry{1482, 0, 438, 353}));
    EXPECT_EQ(get(),
              "[form]\r\n; placed by hand\r\nLEFT=2500\r\nTop=-20\r\n\r\n"
              "[Programm]\r\nVersion=" +
                  std::string(tolv::kVersion) + "\r\n\r\n[Port]\r\nSeriell=/dev/ttyUSB0\r\n");
    close(geometry, "");  // no port at start: the key goes, the section stays
    // Existing keys change in place under their own spelling; the missing Width and Height go to
    // the end of the section, ahead of the blank line.
    EXPECT_EQ(get(),
              "[form]\r\n; placed by hand\r\nLEFT=1482\r\nTop=0\r\nWidth=438\r\nHeight=353\r\n"
              "\r\n[Programm]\r\nVersion=" +
                  std::string(tolv::kVersion) + "\r\n\r\n[Port]\r\n");
}

// The retention's keys are the user's: a start and a close keep them as they are, wherever
// they stand, and write them into no file that lacks them (the first start's file above).
TEST_F(SettingsFile, RetentionKeysSurviveAStartAndACloseAndAreNeverAdded) {
    const std::string log = "[Log]\r\nKeepDays=90\r\nKeepSize=2G\r\n";
    // The section stands once before and once after [Port], since changes to its neighbours could
    // disturb it from either side.
    for (const bool logFirst : {true, false}) {
        put(logFirst ? log + "\r\n[Port]\r\nSeriell=COM3\r\n"
                     : "[Port]\r\nSeriell=COM3\r\n\r\n" + log);
        Geometry geometry = kDesign;
        EXPECT_EQ(start(&geometry, "COM1"), "COM3");
        close(geometry, "COM3");
        const std::string after = get();
        // Searched as one piece, so the order, spelling and line ends of the section must be
        // unchanged.
        EXPECT_NE(after.find(log), std::string::npos) << after;
        IniStore store;
        ASSERT_TRUE(store.load(file_, nullptr));
        EXPECT_EQ(store.readString(tolv::kSectionLog, tolv::kKeyKeepDays, {}), "90");
        EXPECT_EQ(store.readString(tolv::kSectionLog, tolv::kKeyKeepSize, {}), "2G");
    }
    put("");
    Geometry geometry = kDesign;
    start(&geometry, "COM1");
    close(geometry, "COM1");
    EXPECT_EQ(get().find("[Log]"), std::string::npos);
}

TEST_F(SettingsFile, CloseWithoutPortAndWithoutPortSectionWritesNoPort) {
    close(kDesign, "");
    EXPECT_EQ(get(), "[Form]\r\nLeft=705\r\nTop=241\r\nWidth=438\r\nHeight=353\r\n");
}

// ---------------------------------------------------------------------------------------------
// readSetting

TEST_F(SettingsFile, ReadSettingWritesTheDefaultOnlyWhenNeeded) {
    struct Case {
        const char* name;
        const char* fileBefore;  // nullptr: no file
        const char* def;
        const char* result;
        bool saves;
        const char* fileAfter;  // checked when the store saved
    };
    // A stored value that is empty or all blanks counts as missing and gives way to the default.
    // An empty default is stored as one blank, because writing an empty value would remove the
    // key. That blank counts as missing at the next reading, so the last row saves again although
    // the text stays the same.
    const Case cases[] = {
        {"no file", nullptr, "COM1", "COM1", true, "[Port]\r\nSeriell=COM1\r\n"},
        {"stored value", "[port]\r\nSERIELL=COM4\r\n", "COM1", "COM4", false, nullptr},
        {"empty value", "[Port]\r\nSeriell=\r\n", "COM1", "COM1", true,
         "[Port]\r\nSeriell=COM1\r\n"},
        {"all-blank value", "[Port]\r\nSeriell=  \t \r\n", "COM1", "COM1", true,
         "[Port]\r\nSeriell=COM1\r\n"},
        {"empty default stores a blank", nullptr, "", "", true, "[Port]\r\nSeriell= \r\n"},
        {"blank stored, empty default", "[Port]\r\nSeriell= \r\n", "", "", true,
         "[Port]\r\nSeriell= \r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file_);
        if (c.fileBefore != nullptr)
            put(c.fileBefore);
        IniStore store;
        ASSERT_TRUE(store.load(file_, nullptr));
        int saves = 0;
        // Runs before a save reaches the file and serves here to count the saves; returning true
        // lets them go ahead.
        store.setBeforeCommit([&](const std::string&) {
            ++saves;
            return true;
        });
        std::string error;
        EXPECT_EQ(tolv::readSetting(store, "Port", "Seriell", c.def, &error), c.result) << c.name;
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(saves, c.saves ? 1 : 0) << c.name;
        if (c.saves) {
            EXPECT_EQ(get(), c.fileAfter) << c.name;
        }
    }
}

TEST_F(SettingsFile, ReadSettingReportsAFailedSaveAndStillReturnsTheDefault) {
    // The folder is missing. Loading succeeds as for an absent file, and the failure shows only
    // when readSetting tries to save the default.
    const std::string file = dir_ + "/missing/tolvaroch.ini";
    IniStore store;
    ASSERT_TRUE(store.load(file, nullptr));
    std::string error;
    EXPECT_EQ(tolv::readSetting(store, "Port", "Seriell", "COM1", &error), "COM1");
    EXPECT_NE(error.find(file), std::string::npos) << error;
    // The store holds the default, so the closing save would try again.
    EXPECT_EQ(store.readString("Port", "Seriell", ""), "COM1");
}

}  // namespace
