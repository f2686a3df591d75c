// tolvaroch-cli: the poll test without a window, for rigs, scripts and SSH sessions.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#include "platform/processstart.h"
#include "platform/termsignals.h"
#include "serial/portlist.h"
#include "serial/portuse.h"
#include "session/pollsession.h"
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
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
                          ? nullptr
                          : ::fdopen(fd, "ab");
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

#ifndef _WIN32
// The port is the terminal this program runs in: its controlling terminal, or a terminal on
// standard input, output or error. Polling it would write requests into the user's session and
// leave it in raw mode.
bool isOwnTerminal(const std::string& port) {
    struct stat portStat {};
    const std::string path = port.front() == '/' ? port : "/dev/" + port;
    if (::stat(path.c_str(), &portStat) != 0 || !S_ISCHR(portStat.st_mode))
        return false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat st {};
        if (::isatty(fd) != 0 && ::fstat(fd, &st) == 0 && st.st_rdev == portStat.st_rdev)
            return true;
    }
#ifdef TIOCGDEV
    // /dev/tty is the controlling terminal under a name of its own; the ioctl gives its device.
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty >= 0) {
        unsigned int device = 0;
        const bool same = ::ioctl(tty, TIOCGDEV, &device) == 0 && device == portStat.st_rdev;
        ::close(tty);
        return same;
    }
#endif
    return false;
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
        case Mode::Run:
            break;
    }

#ifndef _WIN32
    if (isOwnTerminal(options.port))
        return fail("--port \"" + options.port +
                    "\" is the terminal this program runs in, not a serial line to poll");
    // The kernel's messages and a login may wait there: the requests would go to them.
    if (!options.force && tolv::portUses({options.port}, systemPaths()).front().console)
        return fail("--port \"" + options.port +
                    "\" is the system console; give --force to poll it all the same");
#endif
    std::FILE* logFile = nullptr;
    if (!options.logFile.empty()) {
        std::string error;
        logFile = openLog(options.logFile, &error);
        if (logFile == nullptr)
            return fail("cannot open the log file \"" + options.logFile + "\": " + error);
    }
    // The reports are written at the end; their files are made now, so that a name that cannot
    // be written is a usage error before the run rather than a surprise after it.
    std::FILE* junitFile = nullptr;
    std::FILE* timelineFile = nullptr;
    std::FILE* reportFile = nullptr;
    const auto closeFiles = [&] {
        for (std::FILE* open : {logFile, junitFile, timelineFile, reportFile}) {
            if (open != nullptr)
                std::fclose(open);
        }
    };
    const struct {
        const std::string& name;
        const char* what;
        std::FILE** file;
    } outputs[] = {{options.junitFile, "JUnit", &junitFile},
                   {options.timelineFile, "timeline", &timelineFile},
                   {options.reportFile, "report", &reportFile}};
    for (const auto& out : outputs) {
        if (out.name.empty())
            continue;
        std::string error;
        *out.file = openOutputFile(out.name, &error);
        if (*out.file == nullptr) {
            closeFiles();
            return fail("cannot open the " + std::string(out.what) + " file \"" + out.name +
                        "\": " + error);
        }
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
    session.setRetention(options.keep);
    // The session file is the run's record beside the output; without it the run goes on.
    if (const std::string why = session.openLog(); !why.empty())
        std::fprintf(stderr, "tolvaroch-cli: %s\n", why.c_str());
    tolv::cli::HeadlessRun run(session, options, output);
    run.OnEnded = [] { QCoreApplication::quit(); };
    if (timelineFile != nullptr) {
        run.writeTimeline([timelineFile, &options](const std::string& text, std::string* reason) {
            if (writeAll(timelineFile, text))
                return true;
            *reason = std::strerror(errno);
            std::fprintf(stderr, "tolvaroch-cli: cannot write the timeline file \"%s\": %s\n",
                         options.timelineFile.c_str(), reason->c_str());
            return false;
        });
    }
    tolv::onTerminateSignal(&session, [&run] { run.cancel(); });

    int status = kExitUsage;
    bool ran = false;
    std::string reason;
    if (!session.startWorker()) {
        status = fail("the serial worker could not be started", tolv::cli::kExitPort);
    } else if (!run.start(&reason)) {
        status = fail("cannot open port \"" + options.port + "\": " + reason, tolv::cli::kExitPort);
        // CI still gets a report to show: the port's test case in error.
        if (junitFile != nullptr)
            writeAll(junitFile, run.junitReport());
        if (reportFile != nullptr)
            writeAll(reportFile, run.htmlReport());
    } else {
        QCoreApplication::exec();
        ran = true;
    }
    const auto shutDown = session.shutDown();
    if (ran) {
        run.finishTimeline();
        // Into the log file first: when that fails, the summary on standard output says so.
        if (!logError.empty())
            run.logFailed(logError);
        if (junitFile != nullptr && !writeAll(junitFile, run.junitReport())) {
            const std::string error = std::strerror(errno);
            std::fprintf(stderr, "tolvaroch-cli: cannot write the JUnit file \"%s\": %s\n",
                         options.junitFile.c_str(), error.c_str());
            run.junitFailed(error);
        }
        if (reportFile != nullptr && !writeAll(reportFile, run.htmlReport())) {
            const std::string error = std::strerror(errno);
            std::fprintf(stderr, "tolvaroch-cli: cannot write the report file \"%s\": %s\n",
                         options.reportFile.c_str(), error.c_str());
            run.reportFailed(error);
        }
        writeLog(run.summary());
        if (!logError.empty())
            run.logFailed(logError);
        status = run.exitStatus();
        writeAll(stdout, run.summary());
    }
    closeFiles();
    if (!shutDown.workerEnded) {
        // The worker did not stop in time and may still be inside a port call; the port is
        // closed. Leave without running destructors it could race with.
        std::fprintf(stderr, "tolvaroch-cli: serial worker did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
