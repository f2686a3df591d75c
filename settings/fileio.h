// The file system as the settings file needs it, per OS: reading a whole file, replacing one
// atomically, and the running program's own path. File names are UTF-8 on Windows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolv {

enum class ReadResult { Ok, Missing, Failed, TooLarge };

// Missing: no such file (or folder on the way). Failed: it exists but is a folder, no regular
// file (a device, a pipe), or cannot be read; `reason` says why. TooLarge: it holds more than
// `maxSize` bytes; its size is looked at before reading, and no more than maxSize + 1 bytes are
// ever read (a file that grows meanwhile), so *content is then left empty.
ReadResult readWholeFile(const std::string& name, std::size_t maxSize, std::string* content,
                         std::string* reason);

// Replaces the file `name` by `text` so that a crash leaves either the old file or the new one:
// a temporary file in the same folder is written, flushed to the disk and moved over the old
// one. A link is followed and its target replaced, so the link stays; a folder, a file that is
// no regular file and a read-only file (no write permission bit set, which binds root too, or
// none granted to this process) are refused. The old file's permissions are kept.
// `beforeCommit`, when set, is called with the temporary file's name just before the move, and
// returning false abandons the save there. False with `reason` when any step fails (a short
// write included); the old file is then untouched and the temporary file removed.
bool replaceFile(const std::string& name, std::string_view text,
                 const std::function<bool(const std::string& tempName)>& beforeCommit,
                 std::string* reason);

// Whether `name` is one of replaceFile()'s temporary files for the file named `base`
// ("<base>.<pid>-<n>.tmp"), and the process that wrote it. Stale ones, whose process died during
// the save, are removed by the next save of the same file; the process's own never are.
bool isTempFileOf(std::string_view name, std::string_view base, unsigned long* pid);

// The full path of the running executable, or "" when the system cannot tell.
std::string executablePath();

}  // namespace tolv
