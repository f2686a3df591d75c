/*
 * Turns a name, a path or a list of folders into parsed profiles, or into the reason there is
 * none. A lookup by name and a full listing both start from listProfiles(), which gathers the .ini
 * entries without opening them, and go on through loadFound(), which turns away the built-in name
 * and entries that are no regular file before loadProfileFile() reads and parses; a path goes
 * straight to loadProfileFile(). Failures travel as a ProfileParse without a profile. Nothing is
 * kept between calls, so each one looks at the disk anew.
 */
#include "session/profilelibrary.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "common/asciicase.h"
#include "platform/fileio.h"
#include "platform/folders.h"

namespace tolv {

namespace fs = std::filesystem;

namespace {

// "a.INI" counts as well, but a bare ".ini" does not: cutting off its four characters would leave
// an empty name.
bool endsWithIni(std::string_view text) {
    return text.size() > 4 && lowerAscii(text.substr(text.size() - 4)) == ".ini";
}

// Why the entry `file` of a profile folder is no file to read a profile from, judged by its
// type alone: nothing is opened, since opening a FIFO to read waits for a writer.
std::optional<ProfileError> typeError(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    std::string reason;
    if (ec == std::errc::too_many_symbolic_link_levels) {
        reason = "a link that leads round in a loop, no file";
    } else if (status.type() == fs::file_type::not_found) {
        // status() follows links, so a dangling link and a missing file look alike to it;
        // is_symlink() looks at the entry itself. This branch stands before the one for `ec`
        // because a missing file may set `ec` too.
        std::error_code linkError;
        reason =
            fs::is_symlink(file, linkError) ? "a link that leads nowhere, no file" : "no such file";
    } else if (ec) {
        reason = "cannot be looked at: " + ec.message();
    } else if (status.type() == fs::file_type::regular) {
        return std::nullopt;
    } else if (status.type() == fs::file_type::directory) {
        reason = "a folder, no file";
    } else if (status.type() == fs::file_type::fifo) {
        reason = "a FIFO (named pipe), no file";
    } else {
        reason = "a device or socket, no file";
    }
    return ProfileError{pathText(file), 0, std::move(reason)};
}

// The profile files of the folders without reading them: name and file, sorted by name. An
// entry that is no regular file is listed too, with why it is none, so that its name is not
// taken for a missing profile; a file of the same name in a later folder wins over it.
std::vector<FoundProfile> listProfiles(const std::vector<fs::path>& folders) {
    std::vector<FoundProfile> found;
    // The indices hold because entries are only appended or replaced in place until the sort after
    // the loops.
    std::map<std::string, std::size_t> taken;  // by fileNameKey(), the index into `found`
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // A folder that cannot be opened yields the end iterator at once; an error midway ends
        // this folder's listing but keeps what it gave so far.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            const std::string fileName = pathText(file.filename());
            if (!endsWithIni(fileName))
                continue;
            std::string name = fileName.substr(0, fileName.size() - 4);
            std::optional<ProfileError> notAFile = typeError(file);
            // With a folder pump.ini in the first place and a regular file pump.ini in the second,
            // the first takes index 0 with its error and the second then overwrites index 0. Of
            // two regular files, or two entries that are none, the first stays.
            const auto [at, isNew] = taken.try_emplace(fileNameKey(name), found.size());
            if (isNew)
                found.push_back({std::move(name), file, std::move(notAFile)});
            else if (found[at->second].error && !notAFile)
                found[at->second] = {std::move(name), file, std::nullopt};
        }
    }
    std::sort(found.begin(), found.end(),
              [](const FoundProfile& a, const FoundProfile& b) { return a.name < b.name; });
    return found;
}

ProfileParse fileError(const fs::path& file, std::string reason) {
    return {std::nullopt, {pathText(file), 0, std::move(reason)}};
}

// A found profile read, or why it cannot be.
ProfileParse loadFound(const FoundProfile& profile) {
    // Tested before the entry's own error, so even a folder of that name is answered with the
    // advice to rename it.
    if (fileNameKey(profile.name) == fileNameKey(kBuiltinProfileName))
        return fileError(profile.file, "the name " + std::string(kBuiltinProfileName) +
                                           " is the built-in profile's; rename the file");
    if (profile.error)
        return {std::nullopt, *profile.error};
    return loadProfileFile(profile.file);
}

}  // namespace

std::vector<fs::path> profileFolders(const fs::path& executable, const fs::path& configFolder) {
    std::vector<fs::path> folders;
    // An empty path would otherwise give a plain "profiles", relative to the working directory.
    if (!executable.empty())
        folders.push_back(executable.parent_path() / "profiles");
    if (!configFolder.empty())
        folders.push_back(configFolder / "profiles");
    return folders;
}

std::vector<fs::path> profileFolders() {
    return profileFolders(utf8Path(executablePath()), defaultConfigFolder());
}

std::vector<FoundProfile> findProfiles(const std::vector<fs::path>& folders) {
    std::vector<FoundProfile> found = listProfiles(folders);
    for (FoundProfile& profile : found) {
        // Each file is parsed only to learn whether it can be; the profile itself is dropped and
        // must be loaded again to be used.
        ProfileParse parse = loadFound(profile);
        if (!parse.profile)
            profile.error = std::move(parse.error);
    }
    return found;
}

ProfileParse loadProfileFile(const fs::path& file) {
    std::string text;
    std::string reason;
    switch (readWholeFile(pathText(file), kMaxProfileFileSize, &text, &reason)) {
        case ReadResult::Ok:
            return parseProfile(text, pathText(file));
        case ReadResult::Missing:
            return fileError(file, "no such file");
        case ReadResult::TooLarge:
            return fileError(file, "larger than " + std::to_string(kMaxProfileFileSize) +
                                       " bytes, which no profile is");
        case ReadResult::Failed:
            break;
    }
    return fileError(file, "cannot be read: " + reason);
}

ProfileParse loadProfile(std::string_view fileOrName, const std::vector<fs::path>& folders) {
    // Comes before the test for an existing file, so a file "builtin" in the working directory is
    // reached only as a path, such as "./builtin".
    if (fileOrName.empty() || fileOrName == kBuiltinProfileName)
        return {builtinProfile(), {}};
    const fs::path asGiven = utf8Path(fileOrName);
    std::error_code ec;
    // "pump.ini" and "dir/pump" are files even when missing, so the error speaks of the file;
    // "pump" is one only if it exists. When exists() fails it returns false, and the text is taken
    // as a name.
    if (fileOrName.find_first_of("/\\") != std::string_view::npos || endsWithIni(fileOrName) ||
        fs::exists(asGiven, ec))
        return loadProfileFile(asGiven);
    // The unparsed list is enough here, so only the matching file is read. Keys are unique in it,
    // so the first match is the only one.
    for (const FoundProfile& profile : listProfiles(folders)) {
        if (fileNameKey(profile.name) == fileNameKey(fileOrName))
            return loadFound(profile);
    }
    std::string reason = "no profile named \"" + std::string(fileOrName) + "\"";
    // For folders a and b the message ends in " in: a, b".
    for (std::size_t i = 0; i < folders.size(); ++i)
        reason += (i == 0 ? " in: " : ", ") + pathText(folders[i]);
    if (folders.empty())
        reason += ": no profile folder is known";
    return {std::nullopt, {{}, 0, std::move(reason)}};
}

}  // namespace tolv
