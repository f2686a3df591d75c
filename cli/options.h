// The command line of tolvaroch-cli, parsed into plain data. No Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/sessionlog.h"
#include "platform/system.h"
#include "poll/profile.h"
#include "session/profilelibrary.h"
#include "session/verdict.h"

namespace tolv::cli {

struct Options {
    enum class Mode { Run, List, Help, Version, ListProfiles, PrintProfile };
    Mode mode = Mode::Run;
    std::string port;                       // a port name ("ttyUSB0") or an absolute path
    std::vector<std::string> ports;         // every --port in order, `port` the first
    std::int64_t cycles = 0;                // 0: no limit
    std::chrono::milliseconds duration{0};  // 0: no limit
    bool raw = false;                       // messages unescaped
    bool json = false;                      // one JSON object per entry
    std::string logFile;                    // empty: none
    VerdictLimits limits;                   // what the run is judged by
    std::string junitFile;                  // empty: none
    std::string timelineFile;               // empty: none
    std::string reportFile;                 // the HTML report; empty: none
    std::chrono::milliseconds progress{0};  // 0: no progress lines
    bool force = false;                     // the system console too
    SessionRetention keep;                  // what the session file's start keeps of older ones
    bool reconnect = true;                  // a lost port is opened again while the run goes on
    std::string profile;                    // a profile's file or name; empty: the built-in
    std::optional<std::int32_t> baud;       // the profile's settings replaced for this run
    std::optional<Parity> parity;
    std::optional<std::chrono::milliseconds> period;
    std::string printProfileName;  // --print-profile NAME; empty: --profile, else the built-in
};

// Either options or the reason they are unusable.
struct Parsed {
    std::optional<Options> options;
    std::string error;
};

// `args` without the program name. "--opt VALUE" and "--opt=VALUE" are both accepted.
Parsed parseArgs(const std::vector<std::string>& args);

// "90s", "30m", "8h" (a whole number and one unit); nothing for anything else, zero included.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// A poll period: milliseconds as a whole number ("250") or with a unit ("250ms", "1s", "2m",
// "1h"), from DeviceProfile::kMinPeriodMs to kMaxPeriodMs; nothing for anything else.
std::optional<std::chrono::milliseconds> parsePeriod(std::string_view text);

// The profile the options ask for, loaded from `folders` (the built-in without --profile), with
// --baud, --parity and --period applied to it. For --print-profile, its NAME when it has one.
// Nothing, with `error` set, when it cannot be loaded or an override does not fit it.
std::optional<DeviceProfile> runProfile(const Options& options,
                                        const std::vector<std::filesystem::path>& folders,
                                        std::string* error);

// What --list-profiles prints: the built-in first, then each found profile, one a line, its name
// and a tab, then its file or why the file is no profile, both escaped as log entries are.
std::string profileList(const std::vector<FoundProfile>& found);

// The --timeline file of `port` when a run polls several ports: the last part of the port's
// name ("ttyUSB0" of "/dev/ttyUSB0") put before the file's extension ("run.csv" to
// "run-ttyUSB0.csv"), or added at its end when it has none.
std::string perPortFile(const std::string& file, const std::string& port);

// One option of the command line, declared once: the parser, --help and the manual page are
// made of the table of them (optionTable()).
struct OptionRow {
    enum class Value { None, Required, Optional };
    // Where --help lists it: with the others, or under "Criteria".
    enum class Group { General, Criteria };
    // What differs between the systems; `windows` null: as on POSIX systems.
    struct Text {
        const char* posix;
        const char* windows = nullptr;
        const char* on(System system) const {
            return system == System::Windows && windows != nullptr ? windows : posix;
        }
    };

    const char* name;  // "--cycles"
    Value value;
    Text argument;  // "N", as --help names the value; "" when it takes none
    // Its lines after the first indented as --help indents them, without the indent. An empty
    // line begins a new paragraph in the manual page; --help shows none.
    Text help;
    Group group = Group::General;
    // Listed on that system only. The parser takes it everywhere and it does nothing elsewhere,
    // so one script serves a rig of either system.
    std::optional<System> only = std::nullopt;
    // It names something of each port (a port, a file per port) rather than of the whole run.
    bool perPort = false;
    // Gives `value` (empty for an option without one) to the options; why not, or empty.
    std::string (*set)(Options& options, const std::string& value);
    // The file it names, for an option that names one.
    std::string Options::*file = nullptr;
};

// Every option, in the order --help lists them.
const std::vector<OptionRow>& optionTable();
// The option of that name ("--cycles"), or null.
const OptionRow* findOption(std::string_view name);

// The text --help prints on `system`.
std::string usage(System system = kThisSystem);

// The manual page tolvaroch-cli(1) for `system`, in the man macros of groff.
std::string manPage(System system = kThisSystem);

}  // namespace tolv::cli
