// The files a run writes its output to (the runner's --log, --junit, --timeline and --report),
// per OS (outputfile_posix.cpp, outputfile_win.cpp): looked at before any of them is touched,
// then opened without ever waiting and emptied only once all of them are open. Names are UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace tolv {

// What a name stands for, from a look that opens nothing.
struct OutputTarget {
    enum class Kind {
        Missing,  // nothing there yet (or the look failed: the open says why)
        File,     // a regular file
        Device,   // a character device, such as /dev/null
        Other,    // a folder, a FIFO, a socket: no place for output (a FIFO would hold the run)
    };
    Kind kind = Kind::Missing;
    // Equal for two names of one file or device, links and spellings followed: the device's
    // number, else the file's device and inode, else (missing) the absolute path with links on
    // the way resolved. On Windows the full path, case-blind.
    std::string identity;
};
OutputTarget lookAtOutput(const std::string& name);

// The identity (as OutputTarget's) of the device a serial port name opens: a short name under
// /dev (on Windows \\.\NAME), or a path; empty when it cannot be told.
std::string portIdentity(const std::string& port);

// Opens `name` to write, created when missing, a regular file or a character device only, and
// without waiting even for a FIFO put there meanwhile: appended to, or written from its start
// with what it holds left until emptyOutput(). Nothing, with `error` set, when it cannot be.
std::FILE* openOutput(const std::string& name, bool append, std::string* error);

// Cuts a regular file opened by openOutput() to nothing; a device is left as it is.
bool emptyOutput(std::FILE* file, std::string* error);

}  // namespace tolv
