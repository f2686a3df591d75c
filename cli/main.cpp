// tolvaroch-cli: the poll test without a window, for rigs, scripts and SSH sessions.
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/runner.h"
#include "common/processstart.h"
#include "common/termsignals.h"
#include "serial/portlist.h"
#include "serial/portmenu.h"
#include "session/pollsession.h"
#include "settings/version.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "settings/wintext_win.h"
#endif

namespace {

using tolv::cli::kExitUsage;

int fail(const std::string& message) {
    std::fprintf(stderr, "tolvaroch-cli: %s\n", message.c_str());
    return kExitUsage;
}

// False when the file did not take all of it; errno says why.
bool writeAll(std::FILE* file, const std::string& text) {
    // Flushed: a run is followed live (tail -f, a pipe to a rig's script).
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

// The arguments as UTF-8. On Windows argv holds them in the ANSI code page, where a port or
// file name with other characters is lost; the wide command line keeps them.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i)
            args.push_back(tolv::toUtf8(wide[i]));
        ::LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

// Opens a file named in UTF-8 for appending.
std::FILE* openForAppend(const std::string& name) {
#ifdef _WIN32
    return ::_wfopen(tolv::toWide(name).c_str(), L"ab");
#else
    return std::fopen(name.c_str(), "ab");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    tolv::prepareProcess();
    tolv::catchTerminateSignals();
    const tolv::cli::Parsed parsed = tolv::cli::parseArgs(arguments(argc, argv));
    if (!parsed.options)
        return fail(parsed.error + "\nTry tolvaroch-cli --help.");
    const tolv::cli::Options& options = *parsed.options;
    using Mode = tolv::cli::Options::Mode;
    switch (options.mode) {
        case Mode::Help:
            writeAll(stdout, tolv::cli::usage());
            return 0;
        case Mode::Version:
            writeAll(stdout, "tolvaroch-cli " + std::string(tolv::kVersion) + "\n");
            return 0;
        case Mode::List: {
            const auto ports = tolv::menuPorts(tolv::listSerialPorts());
            if (ports.empty())
                std::fprintf(stderr, "%s\n", tolv::PortMenu::kNoPortMessage);
            for (const auto& port : ports)
                writeAll(stdout, port + "\n");
            return 0;
        }
        case Mode::Run:
            break;
    }

    std::FILE* logFile = nullptr;
    if (!options.logFile.empty()) {
        logFile = openForAppend(options.logFile);
        if (logFile == nullptr)
            return fail("cannot open the log file \"" + options.logFile +
                        "\": " + std::strerror(errno));
    }
    std::string logError;  // set once the log file has failed; nothing is written to it since
    const auto writeLog = [logFile, &logError, &options](const std::string& text) {
        if (logFile == nullptr || !logError.empty())
            return;
        if (!writeAll(logFile, text)) {
            logError = std::strerror(errno);
            std::fprintf(stderr, "tolvaroch-cli: cannot write the log file \"%s\": %s\n",
                         options.logFile.c_str(), logError.c_str());
        }
    };
    const auto output = [&writeLog](const std::string& text) {
        writeAll(stdout, text);
        writeLog(text);
    };

    QCoreApplication app(argc, argv);
    tolv::PollSession session;
    tolv::cli::HeadlessRun run(session, options, output);
    run.OnEnded = [] { QCoreApplication::quit(); };
    tolv::onTerminateSignal(&session, [&run] { run.cancel(); });

    int status = kExitUsage;
    bool ran = false;
    std::string reason;
    if (!session.startWorker()) {
        fail("the serial worker could not be started");
    } else if (!run.start(&reason)) {
        fail("cannot open port \"" + options.port + "\": " + reason);
    } else {
        QCoreApplication::exec();
        ran = true;
    }
    const auto shutDown = session.shutDown();
    if (ran) {
        // Into the log file first: when that fails, the summary on standard output says so.
        if (!logError.empty())
            run.logFailed(logError);
        writeLog(run.summary());
        if (!logError.empty())
            run.logFailed(logError);
        status = run.exitStatus();
        writeAll(stdout, run.summary());
    }
    if (logFile != nullptr)
        std::fclose(logFile);
    if (!shutDown.workerEnded) {
        // The worker did not stop in time and may still be inside a port call; the port is
        // closed. Leave without running destructors it could race with.
        std::fprintf(stderr, "tolvaroch-cli: serial worker did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
