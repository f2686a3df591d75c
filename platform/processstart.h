// What both programs settle first thing in main(), before anything opens a file. Plain C++.
#pragma once

namespace tolv {

// POSIX: standard input, output and error are open (on /dev/null when they were closed), so no
// file, pipe or socket the program opens later is taken for one of them; SIGXFSZ is ignored, so
// a file-size limit makes a write fail (EFBIG) instead of ending the process. Windows: nothing.
void prepareProcess();

}  // namespace tolv
