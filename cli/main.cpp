// tolvaroch-cli: the poll test without a window, for rigs, scripts and SSH sessions.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/runner.h"
#include "common/escape.h"
#include "platform/fileio.h"
#include "platform/outputfile.h"
#include "platform/processstart.h"
#include "platform/termsignals.h"
#include "platform/textout.h"
#include "poll/profiletext.h"
#include "report/output.h"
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

// False when the file did not take all of it; errno says why.
bool writeAll(std::FILE* file, const std::string& text) {
    // Flushed: a run is followed live (tail -f, a pipe to a rig's script). A console window
    // gets the text in a form it shows whatever its code page.
    return tolv::writeText(file, text);
}

// A line for the user on standard error.
void complain(const std::string& message) {
    writeAll(stderr, "tolvaroch-cli: " + message + "\n");
}

int fail(const std::string& message, int status = kExitUsage) {
    complain(message);
    return status;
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

// The files (descriptors) a port's run holds open, with room for those it opens for a moment
// (a look into /proc, the session folder's listing): 8 were counted, the port, its session file
// and details file, and five wake-ups and timers of its threads' event loops. And those of the
// whole process beside the ports': the standard files, the event loop, the signal pipe.
constexpr std::size_t kFilesPerPort = 10;
constexpr std::size_t kFilesSpare = 32;

// A file the run writes to: the log, which takes the output as it is printed, or a report
// written at the end (JUnit, timeline and HTML report; the last two are each port's own).
struct Output {
    std::string option;  // "--log"
    std::string what;    // "log", for messages
    std::string name;
    bool append = false;  // the log is appended to; the reports replace what the file held
    tolv::OutputTarget target;
    std::FILE* file = nullptr;
};

// Why the outputs cannot be written as named, found by looking at them: nothing is opened
// yet, so a refusal leaves every file as it was. Empty when they can.
std::string outputsRefused(const std::vector<Output>& outputs,
                           const std::vector<std::string>& ports) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& out = outputs[i];
        if (out.target.kind == tolv::OutputTarget::Kind::Other)
            return "cannot open the " + out.what + " file \"" + out.name +
                   "\": neither a regular file nor a device";
        // Written there, the output would go to the device as requests.
        for (const std::string& port : ports) {
            if (const std::string id = tolv::portIdentity(port);
                !id.empty() && id == out.target.identity)
                return out.option + " \"" + out.name + "\" is the port \"" + port +
                       "\" the run polls";
        }
        // One would overwrite the other. A device such as /dev/null takes any number of them.
        for (std::size_t j = 0; j < i && out.target.kind != tolv::OutputTarget::Kind::Device; ++j) {
            if (outputs[j].target.identity == out.target.identity)
                return outputs[j].option + " \"" + outputs[j].name + "\" and " + out.option +
                       " \"" + out.name + "\" name the same file";
        }
    }
    return {};
}

// Opens every output, then empties the reports' files: a file that cannot be opened leaves the
// others as they were, and removes those made for the run. Empty, or why not.
std::string openOutputs(std::vector<Output>& outputs) {
    const auto undo = [&outputs] {
        for (Output& out : outputs) {
            if (out.file == nullptr)
                continue;
            std::fclose(out.file);
            out.file = nullptr;
            std::error_code ec;
            if (out.target.kind == tolv::OutputTarget::Kind::Missing)
                std::filesystem::remove(tolv::utf8Path(out.name), ec);
        }
    };
    for (Output& out : outputs) {
        std::string error;
        out.file = tolv::openOutput(out.name, out.append, &error);
        if (out.file == nullptr) {
            undo();
            return "cannot open the " + out.what + " file \"" + out.name + "\": " + error;
        }
    }
    for (Output& out : outputs) {
        std::string error;
        if (!out.append && !tolv::emptyOutput(out.file, &error)) {
            undo();
            return "cannot empty the " + out.what + " file \"" + out.name + "\": " + error;
        }
    }
    return {};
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
                writeAll(stderr, std::string(tolv::kNoPortMessage) + "\n");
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
    // A log-off or shut-down ends the runs as Ctrl+C does, so that their records are written.
    tolv::catchSessionEnd();
    std::string profileError;
    const std::optional<tolv::DeviceProfile> loaded =
        tolv::cli::runProfile(options, tolv::profileFolders(), &profileError);
    if (!loaded)
        return fail(profileError);
    const auto profile = std::make_shared<const tolv::DeviceProfile>(*loaded);

    for (const std::string& port : options.ports) {
        if (tolv::isControllingTerminalName(port))
            return fail("--port \"" + port +
                        "\" is the terminal of whichever program opens it, not a serial line to "
                        "poll");
    }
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
    // The reports are written at the end; their files are opened now, so that a name that
    // cannot be written is a usage error before the run rather than a surprise after it. The
    // JUnit file takes every port's test suite; a timeline and a report are a port's own
    // (perPortFile).
    std::vector<Output> outputs;
    const auto addOutput = [&outputs](const char* option, const char* what, const std::string& name,
                                      bool append) {
        if (!name.empty())
            outputs.push_back({option, what, name, append, tolv::lookAtOutput(name), nullptr});
    };
    const auto portFile = [several](const std::string& name, const std::string& port) {
        return several && !name.empty() ? tolv::cli::perPortFile(name, port) : name;
    };
    addOutput("--log", "log", options.logFile, true);
    addOutput("--junit", "JUnit", options.junitFile, false);
    for (const std::string& port : options.ports) {
        addOutput("--timeline", "timeline", portFile(options.timelineFile, port), false);
        addOutput("--report", "report", portFile(options.reportFile, port), false);
    }
    if (const std::string refused = outputsRefused(outputs, options.ports); !refused.empty())
        return fail(refused);
    // Out of descriptors, a port's threads could not even be woken: the process would end
    // at once without a summary. What cannot fit is refused before anything is opened.
    const std::size_t filesNeeded =
        options.ports.size() * kFilesPerPort + outputs.size() + kFilesSpare;
    if (const std::size_t left = tolv::filesLeftToOpen(); left < filesNeeded)
        return fail(std::to_string(options.ports.size()) +
                    (several ? " ports need" : " port needs") + " about " +
                    std::to_string(filesNeeded) + " open files, but this process may open only " +
                    std::to_string(left) +
                    " more: poll fewer ports in one run, or raise the limit (ulimit -n)");
    if (const std::string error = openOutputs(outputs); !error.empty())
        return fail(error);
    std::FILE* logFile = nullptr;
    std::FILE* junitFile = nullptr;
    struct PortFiles {
        std::string timelineName;
        std::string reportName;
        std::FILE* timeline = nullptr;
        std::FILE* report = nullptr;
    };
    std::vector<PortFiles> portFiles(options.ports.size());
    for (const Output& out : outputs) {
        if (out.option == "--log")
            logFile = out.file;
        else if (out.option == "--junit")
            junitFile = out.file;
    }
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        PortFiles& files = portFiles[i];
        files.timelineName = portFile(options.timelineFile, options.ports[i]);
        files.reportName = portFile(options.reportFile, options.ports[i]);
        for (const Output& out : outputs) {
            if (out.option == "--timeline" && out.name == files.timelineName)
                files.timeline = out.file;
            else if (out.option == "--report" && out.name == files.reportName)
                files.report = out.file;
        }
    }
    const auto closeFiles = [&outputs] {
        for (const Output& out : outputs)
            std::fclose(out.file);
    };
    std::string logError;  // set once the log file has failed; nothing is written to it since
    const auto writeLog = [logFile, &logError, &options](const std::string& text) {
        if (logFile == nullptr || !logError.empty())
            return;
        if (!writeAll(logFile, text)) {
            logError = std::strerror(errno);
            complain("cannot write the log file \"" + options.logFile + "\": " + logError);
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
        port->session.setFlatLog();  // no pane reads the entries back
        // The session file is the run's record beside the output; without it the run goes on.
        if (const std::string why = port->session.openLog(); !why.empty())
            complain((several ? tolv::escapeControlBytes(own.port) + ": " : std::string()) + why);
        port->run = std::make_unique<tolv::cli::HeadlessRun>(
            port->session, own, [&writeLog, &labelled, name = own.port](const std::string& text) {
                const std::string line = labelled(text, name);
                writeAll(stdout, line);
                writeLog(line);
            });
        port->run->setProfile(profile);
        if (portFiles[i].timeline != nullptr) {
            port->run->writeTimeline(
                [file = portFiles[i].timeline, name = portFiles[i].timelineName](
                    const std::string& text, std::string* reason) {
                    if (writeAll(file, text))
                        return true;
                    *reason = std::strerror(errno);
                    complain("cannot write the timeline file \"" + name + "\": " + *reason);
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
        const std::string who = several ? tolv::escapeControlBytes(name) + ": " : std::string();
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
    // Side by side: a closing console or a log-off leaves the process a few seconds in all,
    // however many ports are stuck.
    std::vector<tolv::PollSession*> sessions;
    sessions.reserve(ports.size());
    for (const auto& port : ports)
        sessions.push_back(&port->session);
    bool workersEnded = true;
    for (const tolv::PollSession::ShutDown& result : tolv::PollSession::shutDownAll(sessions))
        workersEnded = result.workerEnded && workersEnded;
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
            complain("cannot write the JUnit file \"" + options.junitFile + "\": " + error);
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
        complain("cannot write the report file \"" + files.reportName + "\": " + error);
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
        complain("serial worker did not stop in time");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
