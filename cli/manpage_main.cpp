// Writes the manual page tolvaroch-cli(1), made of the runner's option table, to the file named
// on its command line. Run by the build.
#include <cstdio>
#include <fstream>

#include "cli/options.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tolvaroch-cli-manpage FILE\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << tolv::cli::manPage();
    out.close();
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
