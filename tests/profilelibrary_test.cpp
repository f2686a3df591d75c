// The profile library over scratch folders: which files are profiles, which folder wins, and
// what a name or a file given by the user loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "poll/profile.h"
#include "poll/profiletext.h"
#include "session/profilelibrary.h"
#include "support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using tolv::FoundProfile;

// Only the name differs from the built-in profile, so the name of a loaded profile tells which
// file it was read from.
std::string profileText(const std::string& name) {
    tolv::DeviceProfile profile = tolv::builtinProfile();
    profile.name = name;
    return tolv::printProfile(profile);
}

// Each test gets its own tree with the two profile folders. The name b exists in both folders to
// show which one wins. The other entries each stand for one reason to be refused or passed over,
// and notes.txt for a file that is not listed at all. Adding an entry here changes the list that
// ListsEveryIniFileByNameTheEarlierFolderFirst compares in full.
class ProfileLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(first);
        fs::create_directories(second);
        testsupport::writeFile(first / "b.ini", profileText("B of the first"));
        // Line 6 is the speed: no number there.
        std::string broken = profileText("A");
        // Should the printed profile no longer contain "Speed=9600", find() gives npos and
        // replace() throws std::out_of_range, so the setup fails instead of writing a file that is
        // still valid. The 10 is the length of the text replaced.
        broken.replace(broken.find("Speed=9600"), 10, "Speed=fast");
        testsupport::writeFile(first / "a.ini", broken);
        testsupport::writeFile(first / "notes.txt", "no profile");
        // A directory whose name ends like a profile's: it must appear in the list with an error.
        fs::create_directories(first / "folder.ini");
        testsupport::writeFile(second / "b.ini", profileText("B of the second"));
        testsupport::writeFile(second / "c.ini", profileText("C"));
        // One byte over the limit, 65537 bytes, the smallest size that has to be refused for its
        // size.
        testsupport::writeFile(second / "big.ini", std::string(tolv::kMaxProfileFileSize + 1, ';'));
        // The text is a valid profile with a name of its own. What makes the entry unusable is the
        // file's name, which is the name profiles are listed and looked up by.
        testsupport::writeFile(second / "builtin.ini", profileText("Not the built-in"));
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    harness::TempDir dir;
    fs::path first = dir.path() / "beside" / "profiles";
    fs::path second = dir.path() / "config" / "profiles";
    // The missing folder stands in the middle so that the tests show the search going on past it
    // to the second one.
    std::vector<fs::path> folders = {first, dir.path() / "missing", second};
};

// The rows are in the order expected of the list: by name across all folders, not folder by
// folder. So big of the second folder comes before folder of the first, and b appears once, with
// the first folder's file.
TEST_F(ProfileLibrary, ListsEveryIniFileByNameTheEarlierFolderFirst) {
    const std::vector<FoundProfile> found = tolv::findProfiles(folders);
    const struct {
        const char* name;
        fs::path file;
        const char* error;  // the message, "" for a profile
    } rows[] = {
        {"a", first / "a.ini", ":6: Speed=fast: "},
        {"b", first / "b.ini", ""},
        {"big", second / "big.ini", ": larger than 65536 bytes, which no profile is"},
        {"builtin", second / "builtin.ini",
         ": the name builtin is the built-in profile's; rename the file"},
        {"c", second / "c.ini", ""},
        {"folder", first / "folder.ini", ": a folder, no file"},
    };
    // Fatal on purpose: the loop indexes rows with the positions of found, and a longer list would
    // read past the table.
    ASSERT_EQ(found.size(), std::size(rows));
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(found[i].name, row.name);
        EXPECT_EQ(found[i].file, row.file);
        if (row.error[0] == '\0') {
            EXPECT_FALSE(found[i].error) << found[i].error->message();
            continue;
        }
        ASSERT_TRUE(found[i].error);
        const std::string message = found[i].error->message();
        // rfind() from position 0 can only match at the start, so this checks how the message
        // begins. For a, it has to begin with the path and ":6: Speed=fast: ", while the
        // explanation after that is free to change.
        EXPECT_EQ(message.rfind(row.file.string() + row.error, 0), 0u) << message;
    }
    // The line is also kept as a number. Entry 0 is a, and the loop above has ended the test
    // already if it carries no error.
    EXPECT_EQ(found[0].error->line, 6);

    EXPECT_TRUE(tolv::findProfiles({}).empty());
    EXPECT_TRUE(tolv::findProfiles({dir.path() / "missing"}).empty());
}

// A bare name follows the order of the folders, so b gives the first folder's file. A full path
// goes round that order and reaches the b.ini that the name cannot. Both the empty string and
// builtin give the built-in profile, although the second folder holds a builtin.ini.
TEST_F(ProfileLibrary, LoadsByNameOrByFile) {
    const struct {
        std::string given;
        std::string name;  // of the profile loaded; "": the built-in
    } rows[] = {
        {"b", "B of the first"},
        {"c", "C"},
        {(second / "b.ini").string(), "B of the second"},
        {(dir.path() / "config" / "profiles" / ".." / "profiles" / "c.ini").string(), "C"},
        {"", ""},
        {"builtin", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const tolv::ProfileParse p = tolv::loadProfile(row.given, folders);
        ASSERT_TRUE(p.profile) << p.error.message();
        // The built-in profile is compared as a whole, not by its name, so a file's profile with
        // other values could not pass for it.
        if (row.name.empty()) {
            EXPECT_EQ(*p.profile, tolv::builtinProfile());
        } else {
            EXPECT_EQ(p.profile->name, row.name);
        }
    }
}

// A name is looked up among the folders' files only; anything like a path is read as given.
TEST_F(ProfileLibrary, WhatDoesNotLoadSaysWhy) {
    // The message names the folders in search order, the missing one included, so that the user
    // sees everywhere a profile was looked for.
    const std::string folderList =
        first.string() + ", " + (dir.path() / "missing").string() + ", " + second.string();
    const struct {
        std::string given;
        // The beginning of the message only; what follows "cannot be read: ", for one, is left
        // open.
        std::string message;
    } rows[] = {
        {"nope", "no profile named \"nope\" in: " + folderList},
        {"a", (first / "a.ini").string() + ":6: Speed=fast: "},
        {"big", (second / "big.ini").string() + ": larger than"},
        // Relative to the folders, not to the working folder: never taken from a folder.
        {"profiles/b", "profiles/b: no such file"},
        {"../profiles/b.ini", "../profiles/b.ini: no such file"},
        {"b.ini", "b.ini: no such file"},
        {"profiles\\c", "profiles\\c: no such file"},
        {(first / "folder.ini").string(), (first / "folder.ini").string() + ": cannot be read: "},
        // By name the entry says what it is, not that there is none of that name.
        {"folder", (first / "folder.ini").string() + ": a folder, no file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const tolv::ProfileParse p = tolv::loadProfile(row.given, folders);
        EXPECT_FALSE(p.profile);
        EXPECT_EQ(p.error.message().rfind(row.message, 0), 0u) << p.error.message();
    }
    // Without folders there is no list to show, so the message ends differently; here it is
    // compared in full.
    EXPECT_EQ(tolv::loadProfile("nope", {}).error.message(),
              "no profile named \"nope\": no profile folder is known");
}

// An entry that is no file keeps no profile of its name from a later folder.
TEST_F(ProfileLibrary, AFileInALaterFolderWinsOverAnEarlierEntryThatIsNoFile) {
    fs::create_directories(first / "shadow.ini");
    testsupport::writeFile(second / "shadow.ini", profileText("Shadow"));
    const std::vector<FoundProfile> found = tolv::findProfiles(folders);
    // Looked up by name, not by position, because the entries of SetUp() are in the list too.
    const auto listed = std::find_if(found.begin(), found.end(),
                                     [](const FoundProfile& f) { return f.name == "shadow"; });
    ASSERT_NE(listed, found.end());
    EXPECT_EQ(listed->file, second / "shadow.ini");
    EXPECT_FALSE(listed->error) << listed->error->message();
    const tolv::ProfileParse p = tolv::loadProfile("shadow", folders);
    ASSERT_TRUE(p.profile) << p.error.message();
    EXPECT_EQ(p.profile->name, "Shadow");
}

#ifndef _WIN32
// Entries that are no file are listed with what they are, judged without opening them: a FIFO
// opened to read would wait for a writer for ever.
TEST_F(ProfileLibrary, EntriesThatAreNoFileAreListedAndLoadedByNameWithWhatTheyAre) {
    ASSERT_EQ(::mkfifo((first / "fifo.ini").c_str(), 0600), 0);
    // The target is relative to the link's own folder, so loop.ini leads to itself and following
    // it never ends.
    fs::create_symlink("loop.ini", first / "loop.ini");
    fs::create_symlink("gone", first / "dangling.ini");
    const struct {
        const char* name;
        const char* reason;
    } rows[] = {
        {"dangling", "a link that leads nowhere, no file"},
        {"fifo", "a FIFO (named pipe), no file"},
        {"loop", "a link that leads round in a loop, no file"},
    };
    // Listing searches the first folder alone, loading below all of them. The messages can still
    // be the same because no later folder has an entry of these names.
    const std::vector<FoundProfile> found = tolv::findProfiles({first});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = first / (std::string(row.name) + ".ini");
        const std::string message = file.string() + ": " + row.reason;
        const auto listed = std::find_if(found.begin(), found.end(),
                                         [&](const FoundProfile& f) { return f.name == row.name; });
        ASSERT_NE(listed, found.end());
        EXPECT_EQ(listed->file, file);
        ASSERT_TRUE(listed->error);
        EXPECT_EQ(listed->error->message(), message);
        const tolv::ProfileParse p = tolv::loadProfile(row.name, folders);
        EXPECT_FALSE(p.profile);
        EXPECT_EQ(p.error.message(), message);
    }
}
#endif

// The first argument is the program's file, whose last part is replaced by profiles; the second is
// a folder, to which profiles is appended. An empty path adds no entry, rather than a profiles
// folder relative to the working folder.
TEST(ProfileFolders, BesideTheProgramThenTheUsersOwn) {
    using Folders = std::vector<fs::path>;
    EXPECT_EQ(tolv::profileFolders(fs::path("/opt/tolvaroch/bin/tolvaroch-cli"),
                                   fs::path("/home/u/.config/tolvaroch")),
              (Folders{"/opt/tolvaroch/bin/profiles", "/home/u/.config/tolvaroch/profiles"}));
    EXPECT_EQ(tolv::profileFolders({}, fs::path("/c/tolvaroch")), Folders{"/c/tolvaroch/profiles"});
    EXPECT_EQ(tolv::profileFolders(fs::path("/bin/x"), {}), Folders{"/bin/profiles"});
}

#ifndef _WIN32
// This changes the environment of the whole test process. The checks are EXPECT, not ASSERT, so
// that a failure still reaches the lines at the end that restore it.
TEST(ProfileFolders, TheUsersFolderFollowsXdgConfigHome) {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the pointers from getenv() may no longer hold once setenv() or unsetenv()
    // has run.
    const std::string savedHome = home != nullptr ? home : "";
    const std::string savedConfig = config != nullptr ? config : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/etc/cfg", 1);
    EXPECT_EQ(tolv::defaultConfigFolder(), fs::path("/etc/cfg/tolvaroch"));
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // relative paths do not count
    EXPECT_EQ(tolv::defaultConfigFolder(), fs::path("/home/someone/.config/tolvaroch"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(tolv::defaultConfigFolder(), fs::path("/home/someone/.config/tolvaroch"));
    unsetenv("HOME");
    // With neither variable set the result is an empty path, which profileFolders() leaves out.
    EXPECT_EQ(tolv::defaultConfigFolder(), fs::path());
    // Both variables are unset by now, so one that was not set at the start needs nothing done.
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    if (config != nullptr)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}
#endif

}  // namespace
