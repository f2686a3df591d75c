// tolvaroch-cli: the poll test without a window, for rigs, scripts and SSH sessions.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/runner.h"
#include "platform/processstart.h"
#include "platform/termsignals.h"
#include "poll/profiletext.h"
#include "serial/portlist.h"
#include "serial/portuse.h"
#include "session/pollsession.h"
#include "session/profilelibrary.h"
#include "settings/version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "platform/wintext_win.h"
#endif

namespace {

using tolv::cli::kExitUsage;

int fail(const std::string& message, int status = kExitUsage) {
    std::fprintf(stderr, "tolvaroch-cli: %s\n", message.c_str());
    return status;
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

// Opens the log file, named in UTF-8, for appending; nothing and `error` set when it cannot be.
// It is a regular file or a device such as /dev/null: a FIFO without a reader would hold the
// run before it began.
std::FILE* openLog(const std::string& name, std::string* error) {
#ifdef _WIN32
    std::FILE* file = ::_wfopen(tolv::toWide(name).c_str(), L"ab");
    if (file == nullptr)
        *error = std::strerror(errno);
    return file;
#else
    const auto usable = [](const struct stat& st) {
        return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
    };
    constexpr const char* kUnusable = "neither a regular file nor a device";
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !usable(st)) {
        *error = kUnusable;
        return nullptr;
    }
    // Without blocking all the same: the name may have changed hands since.
    const int fd = ::open(name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !usable(st)) {
        *error = kUnusable;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file =
        flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "ab");
    if (file == nullptr) {
        *error = std::strerror(errno);
        ::close(fd);
    }
    return file;
#endif
}

// Opens a file the run writes a report to (--junit, --timeline, --report), named in UTF-8, made
// new or emptied; nothing and `error` set when it cannot be.
std::FILE* openOutputFile(const std::string& name, std::string* error) {
#ifdef _WIN32
    std::FILE* file = ::_wfopen(tolv::toWide(name).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(name.c_str(), "wbe");
#endif
    if (file == nullptr)
        *error = std::strerror(errno);
    return file;
}

// One port's session and its run. The session is the run's to follow, so it outlives it.
struct PortRun {
    tolv::PollSession session;
    std::unique_ptr<tolv::cli::HeadlessRun> run;
    bool tried = false;  // the run was asked to start: it has a report to give
    bool ran = false;    // and it did start
};

#ifndef _WIN32
// The device a port name stands for: a name is opened under /dev.
std::string devicePath(const std::string& port) {
    return port.front() == '/' ? port : "/dev/" + port;
}

// Two names, links or paths of the same device: the second session could never open it.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(devicePath(a).c_str(), &first) == 0 &&
           ::stat(devicePath(b).c_str(), &second) == 0 && S_ISCHR(first.st_mode) &&
           S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Where the system lists its consoles. TOLVAROCH_SYS_CLASS_TTY names another tree, so that a test
// can make a pseudo-terminal the console without touching the machine's own.
tolv::SystemPaths systemPaths() {
    tolv::SystemPaths paths;
    if (const char* dir = std::getenv("TOLVAROCH_SYS_CLASS_TTY"); dir != nullptr && *dir != '\0')
        paths.sysClassTty = dir;
    return paths;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The output goes out byte for byte, as on Linux: --raw passes the device's line ends on,
    // and the C library's text mode would add a CR before every LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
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
            const auto ports = tolv::offeredPorts(tolv::listSerialPorts());
            if (ports.empty())
                std::fprintf(stderr, "%s\n", tolv::kNoPortMessage);
            for (const auto& port : ports)
                writeAll(stdout, port + "\n");
            return 0;
        }
        case Mode::ListProfiles:
        case Mode::PrintProfile: {
            QCoreApplication app(argc, argv);  // where the executable is, for its folder
            const auto folders = tolv::profileFolders();
            if (options.mode == Mode::ListProfiles) {
                writeAll(stdout, tolv::cli::profileList(tolv::findProfiles(folders)));
                return 0;
            }
            std::string error;
            const auto profile = tolv::cli::runProfile(options, folders, &error);
            if (!profile)
                return fail(error);
            writeAll(stdout, tolv::printProfile(*profile));
            return 0;
        }
        case Mode::Run:
            break;
    }

    QCoreApplication app(argc, argv);
    std::string profileError;
    const std::optional<tolv::DeviceProfile> loaded =
        tolv::cli::runProfile(options, tolv::profileFolders(), &profileError);
    if (!loaded)
        return fail(profileError);
    const auto profile = std::make_shared<const tolv::DeviceProfile>(*loaded);

#ifndef _WIN32
    // All ports in one look: each look reads every process's open files, which with many ports
    // cost far more than the run's first minutes.
    const std::vector<tolv::PortUse> uses = options.force
                                                ? std::vector<tolv::PortUse>(options.ports.size())
                                                : tolv::portUses(options.ports, systemPaths());
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        const std::string& port = options.ports[i];
        if (tolv::isOwnTerminal(port))
            return fail("--port \"" + port +
                        "\" is the terminal this program runs in, not a serial line to poll");
        // The kernel's messages and a login may wait there: the requests would go to them.
        if (uses[i].console)
            return fail("--port \"" + port +
                        "\" is the system console; give --force to poll it all the same");
        for (std::size_t j = 0; j < i; ++j) {
            if (sameDevice(options.ports[j], port))
                return fail("--port \"" + options.ports[j] + "\" and --port \"" + port +
                            "\" are the same port");
        }
    }
#endif
    const bool several = options.ports.size() > 1;
    std::FILE* logFile = nullptr;
    if (!options.logFile.empty()) {
        std::string error;
        logFile = openLog(options.logFile, &error);
        if (logFile == nullptr)
            return fail("cannot open the log file \"" + options.logFile + "\": " + error);
    }
    // The reports are written at the end; their files are made now, so that a name that cannot
    // be written is a usage error before the run rather than a surprise after it. The JUnit file
    // takes every port's test suite; a timeline and a report are a port's own (perPortFile).
    std::FILE* junitFile = nullptr;
    struct PortFiles {
        std::string timelineName;
        std::string reportName;
        std::FILE* timeline = nullptr;
        std::FILE* report = nullptr;
    };
    std::vector<PortFiles> portFiles(options.ports.size());
    std::vector<std::FILE*> made;  // every file opened for the run, the log's first
    if (logFile != nullptr)
        made.push_back(logFile);
    const auto closeFiles = [&made] {
        for (std::FILE* file : made)
            std::fclose(file);
    };
    std::string openError;
    const auto make = [&made, &openError](const std::string& name, const char* what,
                                          std::FILE** file) {
        if (name.empty())
            return true;
        std::string error;
        *file = openOutputFile(name, &error);
        if (*file == nullptr) {
            openError = "cannot open the " + std::string(what) + " file \"" + name + "\": " + error;
            return false;
        }
        made.push_back(*file);
        return true;
    };
    const auto portFile = [several](const std::string& name, const std::string& port) {
        return several && !name.empty() ? tolv::cli::perPortFile(name, port) : name;
    };
    bool opened = make(options.junitFile, "JUnit", &junitFile);
    for (std::size_t i = 0; opened && i < options.ports.size(); ++i) {
        PortFiles& files = portFiles[i];
        files.timelineName = portFile(options.timelineFile, options.ports[i]);
        files.reportName = portFile(options.reportFile, options.ports[i]);
        opened = make(files.timelineName, "timeline", &files.timeline) &&
                 make(files.reportName, "report", &files.report);
    }
    if (!opened) {
        closeFiles();
        return fail(openError);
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
    const tolv::cli::Style style{options.json, options.raw};
    // With several ports each line says whose it is; with one it stays as it always was.
    const auto labelled = [several, &style](const std::string& text, const std::string& port) {
        return several ? tolv::cli::withPort(text, port, style) : text;
    };

    std::vector<std::unique_ptr<PortRun>> ports;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        tolv::cli::Options own = options;
        own.port = options.ports[i];
        auto port = std::make_unique<PortRun>();
        port->session.setRetention(options.keep);
        // The session file is the run's record beside the output; without it the run goes on.
        if (const std::string why = port->session.openLog(); !why.empty())
            std::fprintf(stderr, "tolvaroch-cli: %s%s\n", several ? (own.port + ": ").c_str() : "",
                         why.c_str());
        port->run = std::make_unique<tolv::cli::HeadlessRun>(
            port->session, own, [&writeLog, &labelled, name = own.port](const std::string& text) {
                const std::string line = labelled(text, name);
                writeAll(stdout, line);
                writeLog(line);
            });
        port->run->setProfile(profile);
        if (portFiles[i].timeline != nullptr) {
            port->run->writeTimeline([file = portFiles[i].timeline,
                                      name = portFiles[i].timelineName](const std::string& text,
                                                                        std::string* reason) {
                if (writeAll(file, text))
                    return true;
                *reason = std::strerror(errno);
                std::fprintf(stderr, "tolvaroch-cli: cannot write the timeline file \"%s\": %s\n",
                             name.c_str(), reason->c_str());
                return false;
            });
        }
        ports.push_back(std::move(port));
    }
    tolv::onTerminateSignal(&app, [&ports] {
        for (const auto& port : ports)
            port->run->cancel();
    });

    // Each port begins its run in turn; the loop ends when the last run under way has ended.
    int status = tolv::cli::kExitPass;
    std::size_t running = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortRun& port = *ports[i];
        const std::string& name = options.ports[i];
        const std::string who = several ? name + ": " : std::string();
        std::string reason;
        if (!port.session.startWorker()) {
            // Nothing was tried on the port: no report of it.
            status = tolv::cli::worseExitStatus(
                status, fail(who + "the serial worker could not be started", tolv::cli::kExitPort));
            continue;
        }
        port.tried = true;
        // The ports' beats are spread evenly over the period: each cycle's requests and
        // replies then have the process to themselves.
        port.session.setPhase(std::chrono::milliseconds(port.session.profile().periodMs) *
                              static_cast<std::int64_t>(i) /
                              static_cast<std::int64_t>(ports.size()));
        if (!port.run->start(&reason)) {
            std::string message = "cannot open port \"" + name + "\": ";
            message += reason;
            status = tolv::cli::worseExitStatus(status, fail(message, tolv::cli::kExitPort));
            continue;
        }
        port.ran = true;
        ++running;
        port.run->OnEnded = [&running] {
            if (--running == 0)
                QCoreApplication::quit();
        };
    }
    if (running > 0)
        QCoreApplication::exec();
    bool workersEnded = true;
    for (const auto& port : ports)
        workersEnded = port->session.shutDown().workerEnded && workersEnded;
    for (const auto& port : ports) {
        if (!port->ran)
            continue;
        port->run->finishTimeline();
        // Into the log file first: when that fails, the summary on standard output says so.
        if (!logError.empty())
            port->run->logFailed(logError);
    }
    // CI still gets a report to show when a port did not open: its test case in error.
    if (junitFile != nullptr &&
        std::any_of(ports.begin(), ports.end(), [](const auto& port) { return port->tried; })) {
        std::vector<tolv::cli::JUnitRun> reports;
        for (const auto& port : ports) {
            if (port->tried)
                reports.push_back(port->run->junitRun());
        }
        if (!writeAll(junitFile, tolv::cli::junitXml(reports))) {
            const std::string error = std::strerror(errno);
            std::fprintf(stderr, "tolvaroch-cli: cannot write the JUnit file \"%s\": %s\n",
                         options.junitFile.c_str(), error.c_str());
            for (const auto& port : ports)
                port->run->junitFailed(error);
        }
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortFiles& files = portFiles[i];
        if (files.report == nullptr || !ports[i]->tried ||
            writeAll(files.report, ports[i]->run->htmlReport()))
            continue;
        const std::string error = std::strerror(errno);
        std::fprintf(stderr, "tolvaroch-cli: cannot write the report file \"%s\": %s\n",
                     files.reportName.c_str(), error.c_str());
        ports[i]->run->reportFailed(error);
    }
    std::vector<tolv::cli::PortStatus> statuses;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        tolv::cli::HeadlessRun& run = *ports[i]->run;
        if (!ports[i]->ran) {
            statuses.push_back({options.ports[i], tolv::cli::kExitPort});
            continue;
        }
        const std::string summary = labelled(run.summary(), options.ports[i]);
        writeLog(summary);
        if (!logError.empty())
            run.logFailed(logError);
        status = tolv::cli::worseExitStatus(status, run.exitStatus());
        statuses.push_back({options.ports[i], run.exitStatus()});
        writeAll(stdout, labelled(run.summary(), options.ports[i]));
    }
    if (several) {
        const std::string all = tolv::cli::formatAllPorts(statuses, style);
        writeLog(all);
        writeAll(stdout, all);
    }
    closeFiles();
    if (!workersEnded) {
        // A worker did not stop in time and may still be inside a port call; the port is
        // closed. Leave without running destructors it could race with.
        std::fprintf(stderr, "tolvaroch-cli: serial worker did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
