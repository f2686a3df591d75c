/*
 * Copies argv from its second entry on; standard output needs no change.
 */
#include "platform/consoleprogram.h"

namespace tolv {

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void binaryStandardOutput() {}

}  // namespace tolv
