// The tool's window with extra ports in its menu: pseudo-terminals such as the one devsim
// prints, which the machine's port list never shows; the first of them that is free is chosen
// over a stored port that is not among them. Everything else is the program itself:
// the window, the worker, the serial layer and the settings file (tolvaroch-demo.ini beside
// this executable).
//
//   devsim --corrupt 2 &            # prints e.g. /dev/pts/7
//   tolvaroch-demo /dev/pts/7
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/portlist.h"
#include "ui/runmain.h"

int main(int argc, char** argv) {
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg.empty() || arg[0] != '/') {
            std::fprintf(stderr,
                         "usage: %s PATH...\n"
                         "Starts the tool with PATH (a pty from devsim, an absolute device path)\n"
                         "offered in its port menu before the machine's own ports; the first\n"
                         "free PATH is chosen unless the stored port is one of them.\n",
                         argv[0]);
            return arg == "-h" || arg == "--help" ? 0 : 2;
        }
        extra.push_back(arg);
    }
    int qtArgc = 1;
    tolv::MainWindowEnv env;
    env.listPorts = [extra] {
        std::vector<std::string> ports = extra;
        for (auto& p : tolv::listSerialPorts())
            ports.push_back(std::move(p));
        return ports;
    };
    env.preferredPorts = extra;
    return tolv::runMainWindow(qtArgc, argv, std::move(env));
}
