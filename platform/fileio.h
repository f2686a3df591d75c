// The file system as the settings file and the event log need it, per OS (fileio_posix.cpp,
// fileio_win.cpp): reading a whole file, replacing one atomically, and the event log's files.
// Everything above these calls is the same on every OS. File names are UTF-8 on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// What makes two names in one folder the same file's: the name itself on POSIX systems, the name
// with ASCII letters folded to lower case on Windows.
std::string fileNameKey(std::string_view name);

// One open file. Error codes are errno on POSIX and GetLastError() on Windows, as
// systemErrorText() takes them.
class LogFile {
  public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates `path`, never an existing file, to read and append to. While it is open the file
    // is held: removeUnheldFile() from any process leaves it alone.
    bool createNew(const std::filesystem::path& path);
    // Opens `path` to write, created if missing; what it holds stays until truncate().
    bool openToWrite(const std::filesystem::path& path);
    bool isOpen() const;

    // Writes `first` then `second` at the end of the file, all of it or nothing counted: false
    // with error() when any byte did not go out.
    bool append(std::string_view first, std::string_view second);
    // Cuts the file to `size` bytes.
    bool truncate(std::uint64_t size);
    // Reads up to `length` bytes at `offset`; the count, 0 at the end, -1 on an error.
    long long readAt(std::uint64_t offset, char* out, std::size_t length) const;
    // Puts what was written on the disk; false when the system reports a failure. Safe from
    // another thread while this one appends, and on Windows the appends do not wait for it.
    bool syncData() const;
    // Whether both are open on the very same file.
    bool sameFile(const LogFile& other) const;
    // Whether `path` still names this file: false once another program put another file in its
    // place (or removed it).
    bool namedBy(const std::filesystem::path& path) const;
    // The file's size now; 0 when it cannot be told.
    std::uint64_t size() const;
    // Whether a running session (of any process) holds the file as its log.
    bool heldBySession() const;
    // False with error() when closing reported lost data.
    bool close();

    int error() const { return error_; }

  private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE's value
    std::intptr_t flush_ = -1;   // Windows: a second HANDLE on the same file, for syncData()
    std::uint64_t end_ = 0;      // where append() writes (Windows has no append mode to lean on)
    int error_ = 0;
    std::string joined_;  // Windows: an entry and its separator go out in one write
};

// Creates the folder `path` (its parent exists), readable by the owner only where the system
// lets a program say so. 0 or the error code; an existing folder is no error.
int makeFolder(const std::filesystem::path& path);

// Removes `path` unless a LogFile (of this or another process) holds it open. False when it is
// held or cannot be removed.
bool removeUnheldFile(const std::filesystem::path& path);

// A path as the log shows it: UTF-8 on every OS (Windows' narrow strings would be the ANSI code
// page, which cannot hold every name).
inline std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// The path whose pathText() is `text`: what a user typed, taken as UTF-8 on every OS.
inline std::filesystem::path utf8Path(std::string_view text) {
    return std::u8string(text.begin(), text.end());
}

}  // namespace tolv
