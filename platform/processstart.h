// What both programs settle first thing in main(), before anything opens a file. Plain C++.
#pragma once

#include <cstddef>

namespace tolv {

// POSIX: standard input, output and error are open (on /dev/null when they were closed), so no
// file, pipe or socket the program opens later is taken for one of them; SIGXFSZ is ignored, so
// a file-size limit makes a write fail (EFBIG) instead of ending the process; the soft limit of
// open files is raised toward the hard one (up to kOpenFilesWanted), since the usual 1024 holds
// only about a hundred ports. Windows: nothing.
void prepareProcess();
inline constexpr std::size_t kOpenFilesWanted = 65536;

// How many more files (pipes, sockets ...) the process may open now: its limit less those open.
// On Windows, whose handles have no such limit, more than any program asks for.
std::size_t filesLeftToOpen();

}  // namespace tolv
