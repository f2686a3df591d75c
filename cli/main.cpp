// tolvaroch-cli: the poll test without a window, for rigs, scripts and SSH sessions.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/outputfiles.h"
#include "cli/portchecks.h"
#include "cli/portruns.h"
#include "platform/consoleprogram.h"
#include "platform/processstart.h"
#include "platform/termsignals.h"
#include "platform/textout.h"
#include "poll/profiletext.h"
#include "report/output.h"
#include "serial/portlist.h"
#include "session/profilelibrary.h"
#include "settings/version.h"

namespace {

using namespace tolv::cli;

// The files (descriptors) a port's run holds open, with room for those it opens for a moment
// (a look into /proc, the session folder's listing): 8 were counted, the port, its session file
// and details file, and five wake-ups and timers of its threads' event loops. And those of the
// whole process beside the ports': the standard files, the event loop, the signal pipe.
constexpr std::size_t kFilesPerPort = 10;
constexpr std::size_t kFilesSpare = 32;

// Out of descriptors, a port's threads could not even be woken: the process would end at once
// without a summary. What cannot fit is refused before anything is opened. Empty when it fits.
std::string filesRefused(std::size_t ports, std::size_t outputs) {
    const std::size_t needed = ports * kFilesPerPort + outputs + kFilesSpare;
    const std::size_t left = tolv::filesLeftToOpen();
    if (left >= needed)
        return {};
    return std::to_string(ports) + (ports > 1 ? " ports need" : " port needs") + " about " +
           std::to_string(needed) + " open files, but this process may open only " +
           std::to_string(left) +
           " more: poll fewer ports in one run, or raise the limit (ulimit -n)";
}

// What the options ask for besides a run: the help, the version, the lists of ports and
// profiles, a profile printed.
int answer(const Options& options, int argc, char** argv) {
    using Mode = Options::Mode;
    switch (options.mode) {
        case Mode::Help:
            tolv::writeText(stdout, usage());
            return 0;
        case Mode::Version:
            tolv::writeText(stdout, "tolvaroch-cli " + std::string(tolv::kVersion) + "\n");
            return 0;
        case Mode::List: {
            const auto ports = tolv::offeredPorts(tolv::listSerialPorts());
            if (ports.empty())
                tolv::writeText(stderr, std::string(tolv::kNoPortMessage) + "\n");
            for (const auto& port : ports)
                tolv::writeText(stdout, port + "\n");
            return 0;
        }
        case Mode::ListProfiles:
        case Mode::PrintProfile:
        case Mode::Run:
            break;
    }
    QCoreApplication app(argc, argv);  // where the executable is, for its folder
    const auto folders = tolv::profileFolders();
    if (options.mode == Mode::ListProfiles) {
        tolv::writeText(stdout, profileList(tolv::findProfiles(folders)));
        return 0;
    }
    std::string error;
    const auto profile = runProfile(options, folders, &error);
    if (!profile)
        return fail(error);
    tolv::writeText(stdout, tolv::printProfile(*profile));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tolv::binaryStandardOutput();  // --raw passes the device's line ends on as they are
    tolv::prepareProcess();
    tolv::catchTerminateSignals();

    const Parsed parsed = parseArgs(tolv::programArguments(argc, argv));
    if (!parsed.options)
        return fail(parsed.error + "\nTry tolvaroch-cli --help.");
    const Options& options = *parsed.options;
    if (options.mode != Options::Mode::Run)
        return answer(options, argc, argv);

    QCoreApplication app(argc, argv);
    // A log-off or shut-down ends the runs as Ctrl+C does, so that their records are written.
    tolv::catchSessionEnd();
    std::string profileError;
    const auto profile = runProfile(options, tolv::profileFolders(), &profileError);
    if (!profile)
        return fail(profileError);
    if (const std::string refused = portsRefused(options); !refused.empty())
        return fail(refused);

    OutputFiles files(options);
    if (const std::string refused = files.refused(); !refused.empty())
        return fail(refused);
    if (const std::string refused = filesRefused(options.ports.size(), files.count());
        !refused.empty())
        return fail(refused);
    if (const std::string error = files.open(); !error.empty())
        return fail(error);

    PortRuns runs(options, std::make_shared<const tolv::DeviceProfile>(*profile), files);
    tolv::onTerminateSignal(&app, [&runs] { runs.cancel(); });
    runs.start();
    runs.wait();
    const bool workersEnded = runs.shutDown();
    runs.writeReports();
    const int status = runs.writeSummaries();
    files.close();
    if (!workersEnded) {
        // A worker did not stop in time and may still be inside a port call; the port is
        // closed. Leave without running destructors it could race with.
        complain("serial worker did not stop in time");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
