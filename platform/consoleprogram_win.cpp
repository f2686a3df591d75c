/*
 * Splits the process's wide command line and converts each argument to UTF-8; standard output is
 * switched to binary mode.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <cstdio>

#include "platform/consoleprogram.h"
#include "platform/wintext_win.h"

namespace tolv {

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i)
            args.push_back(toUtf8(wide[i]));
        ::LocalFree(wide);
        return args;
    }
    // Reached only when the command line could not be split; argv's narrow strings then go out
    // unconverted.
    return std::vector<std::string>(argv + 1, argv + argc);
}

void binaryStandardOutput() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace tolv
