// What a program without a window settles about its command line and standard output.
// Plain C++.
#pragma once

#include <string>
#include <vector>

namespace tolv {

// The arguments without the program's name, as UTF-8. On Windows argv holds them in the ANSI
// code page, where a port or file name with other characters is lost; the wide command line
// keeps them.
std::vector<std::string> programArguments(int argc, char** argv);

// Standard output takes bytes as they are written. On Windows the C library's text mode would
// add a CR before every LF (the runner passes a device's line ends on). Nothing elsewhere.
void binaryStandardOutput();

}  // namespace tolv
