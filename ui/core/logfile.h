// The files of the event log as the log store and the session folder need them, per OS
// (logfile_posix.cpp, logfile_win.cpp). Everything above these calls is the same on every OS.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolv {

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
    // Puts what was written on the disk. Safe from another thread while this one appends.
    void syncData() const;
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

std::tm localTime(std::time_t t);

// A path as the log shows it: UTF-8 on every OS (Windows' narrow strings would be the ANSI code
// page, which cannot hold every name).
inline std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Why defaultLogFolder() is empty.
extern const char* const kNoLogFolder;

}  // namespace tolv
