// The device profiles a user can pick by name: the *.ini files of the profile folders, and the
// built-in profile. Plain C++, no Qt.
//
// A name is only ever looked up among the files the folders list, never made into a path, so no
// name reaches a file outside them; a path (a directory separator, an .ini ending, or an
// existing file) is read as the file it names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/profiletext.h"

namespace tolv {

// The name that always means builtinProfile(); a file of that name is no profile of its own.
inline constexpr std::string_view kBuiltinProfileName = "builtin";

// The profile folders, the first first: "profiles" beside the executable `executable`, then
// "profiles" in `configFolder`. An empty one is left out.
std::vector<std::filesystem::path> profileFolders(const std::filesystem::path& executable,
                                                  const std::filesystem::path& configFolder);
// The same for the running program: executablePath() and defaultConfigFolder().
std::vector<std::filesystem::path> profileFolders();

struct FoundProfile {
    std::string name;  // the file's name without ".ini"
    std::filesystem::path file;
    std::optional<ProfileError> error;  // why the file is no profile
};

// Every *.ini file of the folders, sorted by name; of two files of the same name, the one of the
// earlier folder. A folder that is missing or cannot be listed adds nothing.
std::vector<FoundProfile> findProfiles(const std::vector<std::filesystem::path>& folders);

// The profile in `file`. A file larger than kMaxProfileFileSize is not read.
ProfileParse loadProfileFile(const std::filesystem::path& file);

// The profile `fileOrName` names (UTF-8): builtinProfile() for "" and kBuiltinProfileName; a
// path is read as a file; any other text is the name of a profile of `folders`.
ProfileParse loadProfile(std::string_view fileOrName,
                         const std::vector<std::filesystem::path>& folders);

}  // namespace tolv
