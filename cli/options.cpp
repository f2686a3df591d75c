#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "common/asciicase.h"
#include "common/escape.h"
#include "common/optionreader.h"
#include "common/strtoint.h"
#include "platform/fileio.h"

namespace tolv::cli {

namespace {

// A whole number from `min` to `max`, digits only.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> positive(std::string_view text, std::int64_t max) {
    return wholeNumber(text, 1, max);
}

// A number that replaces one of the profile's is written as the profile may write it (a sign,
// "0x" or "$" hexadecimal), so a value copied from a profile file is taken on the command line.
std::optional<std::int32_t> profileNumber(std::string_view text, std::int32_t min,
                                          std::int32_t max) {
    const auto value = parseInt32(text);
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return value;
}

// The longest wait between progress lines, well inside the int of milliseconds a timer takes.
constexpr std::chrono::hours kLongestProgress{24};

// The parts of the help that differ between the systems: how ports are named and how a run is
// stopped from outside.
#ifdef _WIN32
constexpr const char* kPortArgument = "NAME";
constexpr const char* kPortHelp =
    R"(  --port NAME       the port: a name as --list shows it (COM1, COM12) or a device path
                    such as \\.\COM3
)";
constexpr const char* kStopHelp =
    R"(                    Without --cycles and --duration the run lasts until Ctrl+C or
                    Ctrl+Break, or until the console window is closed, which end it as the
                    Cancel button does. A run that reaches its limit ends on the beat: the
                    cycle under way is completed or timed out.
)";
constexpr const char* kStopStatus = "Ctrl+C stopped the run";
constexpr const char* kForceArgument = "";
constexpr const char* kPathSeparators = "/\\";
constexpr const char* kReconnectHelp = "by the same\n                    COM name,";
constexpr const char* kProfileFolders =
    R"(the folder profiles beside tolvaroch-cli.exe, then
%LOCALAPPDATA%\tolvaroch\profiles)";
#else
constexpr const char* kPortArgument = "NAME|PATH";
constexpr const char* kPortHelp =
    R"(  --port NAME|PATH  the port: a name as --list shows it (opened under /dev) or an absolute
                    path (a pseudo-terminal, /dev/serial/by-id/...); the system console is
                    refused unless --force is given
  --force           poll the port even if it is the system console
)";
constexpr const char* kStopHelp =
    R"(                    Without --cycles and --duration the run lasts until SIGINT (Ctrl+C) or
                    SIGTERM, which end it as the Cancel button does. A run that reaches its
                    limit ends on the beat: the cycle under way is completed or timed out.
)";
constexpr const char* kStopStatus = "a signal stopped the run";
constexpr const char* kForceArgument = " [--force]";
constexpr const char* kPathSeparators = "/";
constexpr const char* kReconnectHelp =
    "by its\n                    /dev/serial/by-id (or by-path) link where it has one,";
constexpr const char* kProfileFolders =
    R"(the folder profiles beside tolvaroch-cli, then
$XDG_CONFIG_HOME/tolvaroch/profiles (~/.config/tolvaroch/profiles))";
#endif

// What tells two --port values apart: a name is opened under /dev (on Windows, names are
// case-blind, and \\.\ and \\?\ both lead into the same device namespace).
std::string portKey(const std::string& port) {
#ifdef _WIN32
    const bool device = port.rfind(R"(\\.\)", 0) == 0 || port.rfind(R"(\\?\)", 0) == 0;
    std::string key = device ? port.substr(4) : port;
    for (char& ch : key)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return key;
#else
    return port.front() == '/' ? port : "/dev/" + port;
#endif
}

}  // namespace

std::string perPortFile(const std::string& file, const std::string& port) {
    const std::size_t portStart = port.find_last_of(kPathSeparators);
    const std::string tag =
        "-" + (portStart == std::string::npos ? port : port.substr(portStart + 1));
    const std::size_t nameStart = file.find_last_of(kPathSeparators);
    const std::size_t dot = file.rfind('.');
    // A dot that begins the name (".csv") or sits in a folder's name is no extension.
    const std::size_t first = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (dot == std::string::npos || dot <= first)
        return file + tag;
    return file.substr(0, dot) + tag + file.substr(dot);
}

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::int64_t unitMs = 0;
    switch (text.back()) {
        case 's':
            unitMs = 1000;
            break;
        case 'm':
            unitMs = std::int64_t{60} * 1000;
            break;
        case 'h':
            unitMs = std::int64_t{60} * 60 * 1000;
            break;
        default:
            return std::nullopt;
    }
    // Up to a hundred years, far inside what the clocks can count.
    constexpr std::int64_t kMaxMs = 100LL * 366 * 24 * 60 * 60 * 1000;
    const auto count = positive(text.substr(0, text.size() - 1), kMaxMs / unitMs);
    if (!count)
        return std::nullopt;
    return std::chrono::milliseconds(*count * unitMs);
}

std::optional<std::chrono::milliseconds> parsePeriod(std::string_view text) {
    std::optional<std::chrono::milliseconds> period;
    const std::string_view ms = "ms";
    if (text.size() > ms.size() && text.substr(text.size() - ms.size()) == ms)
        text.remove_suffix(ms.size());
    // No unit is a hexadecimal digit, so a profile's number and a duration never overlap.
    if (const auto n = parseInt32(text))
        period = std::chrono::milliseconds(*n);
    else
        period = parseDuration(text);
    if (!period || *period < std::chrono::milliseconds(DeviceProfile::kMinPeriodMs) ||
        *period > std::chrono::milliseconds(DeviceProfile::kMaxPeriodMs))
        return std::nullopt;
    return period;
}

std::optional<DeviceProfile> runProfile(const Options& options,
                                        const std::vector<std::filesystem::path>& folders,
                                        std::string* error) {
    const std::string& wanted =
        options.mode == Options::Mode::PrintProfile && !options.printProfileName.empty()
            ? options.printProfileName
            : options.profile;
    ProfileParse loaded = loadProfile(wanted, folders);
    if (!loaded.profile) {
        *error = loaded.error.message();
        return std::nullopt;
    }
    DeviceProfile& profile = *loaded.profile;
    if (options.baud)
        profile.line.speed = *options.baud;
    if (options.parity)
        profile.line.parity = *options.parity;
    if (options.period) {
        const auto ms = static_cast<std::int32_t>(options.period->count());
        if (profile.replyEnd.kind == ReplyEnd::Kind::Silence && ms <= profile.replyEnd.silenceMs) {
            *error = "--period " + std::to_string(ms) + "ms is not longer than the " +
                     std::to_string(profile.replyEnd.silenceMs) +
                     " ms of silence that end a reply of the profile";
            return std::nullopt;
        }
        profile.periodMs = ms;
    }
    return std::move(profile);
}

std::string profileList(const std::vector<FoundProfile>& found) {
    std::string text = std::string(kBuiltinProfileName) + "\t(built-in)\n";
    // Names come from the folders' file names: a control byte in one would reach the terminal.
    for (const FoundProfile& profile : found) {
        text += escapeControlBytes(profile.name) + "\t";
        text += escapeControlBytes(profile.error ? profile.error->message() : pathText(profile.file));
        text += "\n";
    }
    return text;
}

Parsed parseArgs(const std::vector<std::string>& args) {
    Options o;
    bool run = false;
    std::set<std::string> given;  // the options that take a value
    OptionReader reader(args);
    while (reader.next()) {
        const std::string& name = reader.name();
        const auto flag = [&](bool& target) {
            target = true;
            return !reader.hasInlineValue();
        };

        if (name == "--help" || name == "-h") {
            o.mode = Options::Mode::Help;
            return {o, {}};  // help wins over everything else on the line
        }
        if (name == "--version") {
            o.mode = Options::Mode::Version;
        } else if (name == "--list") {
            o.mode = Options::Mode::List;
        } else if (name == "--list-profiles") {
            o.mode = Options::Mode::ListProfiles;
            if (reader.hasInlineValue())
                return {std::nullopt, name + " takes no value"};
        } else if (name == "--print-profile") {
            o.mode = Options::Mode::PrintProfile;
            // The name is optional: without it, the profile a run would use.
            o.printProfileName = reader.value().value_or(std::string());
        } else if (name == "--no-reconnect") {
            o.reconnect = false;
            if (reader.hasInlineValue())
                return {std::nullopt, name + " takes no value"};
        } else if (name == "--raw" || name == "--json" || name == "--stop-on-error" ||
                   name == "--force") {
            bool& target = name == "--raw"             ? o.raw
                           : name == "--json"          ? o.json
                           : name == "--stop-on-error" ? o.limits.stopOnError
                                                       : o.force;
            if (!flag(target))
                return {std::nullopt, name + " takes no value"};
        } else if (name == "--port" || name == "--cycles" || name == "--duration" ||
                   name == "--log" || name == "--junit" || name == "--timeline" ||
                   name == "--report" || name == "--progress" || name == "--max-wrong" ||
                   name == "--max-timeouts" || name == "--max-error-rate" ||
                   name == "--keep-days" || name == "--keep-size" || name == "--max-outage" ||
                   name == "--profile" || name == "--baud" || name == "--parity" ||
                   name == "--period") {
            const auto v = reader.value();
            if (!v)
                return {std::nullopt, name + " needs a value"};
            // Each --port adds a port; the other options name one thing for the whole run.
            if (name != "--port" && !given.insert(name).second)
                return {std::nullopt, name + " is given twice"};
            run = true;
            if (name == "--port") {
                if (v->empty() || (v->front() != '/' && v->find('/') != std::string::npos))
                    return {std::nullopt,
                            "--port takes a port name such as ttyUSB0 or an absolute path, not \"" +
                                *v + "\""};
                for (const std::string& earlier : o.ports) {
                    if (portKey(earlier) == portKey(*v))
                        return {std::nullopt, "--port is given twice for \"" + *v + "\""};
                }
                o.ports.push_back(*v);
                o.port = o.ports.front();
            } else if (name == "--cycles") {
                const auto n = positive(*v, INT64_MAX);
                if (!n)
                    return {std::nullopt,
                            "--cycles takes a whole number from 1 up, not \"" + *v + "\""};
                o.cycles = *n;
            } else if (name == "--duration") {
                const auto d = parseDuration(*v);
                if (!d)
                    return {std::nullopt,
                            "--duration takes a whole number and s, m or h (90s, 30m, 8h), not \"" +
                                *v + "\""};
                o.duration = *d;
            } else if (name == "--log") {
                if (v->empty())
                    return {std::nullopt, "--log needs a file name"};
                o.logFile = *v;
            } else if (name == "--max-wrong" || name == "--max-timeouts") {
                const auto n = parseLimitCount(*v);
                if (!n)
                    return {std::nullopt,
                            name + " takes a whole number from 0 up, not \"" + *v + "\""};
                (name == "--max-wrong" ? o.limits.maxWrong : o.limits.maxTimeOuts) = *n;
            } else if (name == "--max-error-rate") {
                const auto p = parsePercent(*v);
                if (!p)
                    return {
                        std::nullopt,
                        "--max-error-rate takes a percentage from 0 to 100 with at most 3 decimals "
                        "(2, 0.5), not \"" +
                            *v + "\""};
                o.limits.maxErrorRate = *p;
            } else if (name == "--max-outage") {
                const auto d = parseDuration(*v);
                if (!d)
                    return {std::nullopt,
                            "--max-outage takes a whole number and s, m or h (30s, 5m), not \"" +
                                *v + "\""};
                o.limits.maxOutage = *d;
            } else if (name == "--keep-days") {
                const auto days = parseKeepDays(*v);
                if (!days)
                    return {std::nullopt, "--keep-days takes a whole number of days from 1 to " +
                                              std::to_string(kMaxKeepDays) + ", not \"" + *v +
                                              "\""};
                o.keep.maxAge = *days;
            } else if (name == "--keep-size") {
                const auto bytes = parseKeepSize(*v);
                if (!bytes)
                    return {std::nullopt,
                            "--keep-size takes a whole number from 1 up, of bytes or with K, M or "
                            "G (500M, 2G), not \"" +
                                *v + "\""};
                o.keep.maxBytes = *bytes;
            } else if (name == "--profile") {
                if (v->empty())
                    return {std::nullopt, "--profile needs a file or a profile's name"};
                o.profile = *v;
            } else if (name == "--baud") {
                const auto n = profileNumber(*v, LineSettings::kMinSpeed, LineSettings::kMaxSpeed);
                if (!n)
                    return {std::nullopt, "--baud takes a speed from " +
                                              std::to_string(LineSettings::kMinSpeed) + " to " +
                                              std::to_string(LineSettings::kMaxSpeed) + ", not \"" +
                                              *v + "\""};
                o.baud = *n;
            } else if (name == "--parity") {
                const std::string word = lowerAscii(*v);
                if (word == "none" || word == "n")
                    o.parity = Parity::None;
                else if (word == "even" || word == "e")
                    o.parity = Parity::Even;
                else if (word == "odd" || word == "o")
                    o.parity = Parity::Odd;
                else
                    return {std::nullopt,
                            "--parity takes none, even or odd (N, E, O), not \"" + *v + "\""};
            } else if (name == "--period") {
                o.period = parsePeriod(*v);
                if (!o.period)
                    return {std::nullopt,
                            "--period takes milliseconds (250, 250ms) or a whole number and s, m "
                            "or h (1s), from 10 ms to 1 h, not \"" +
                                *v + "\""};
            } else if (name == "--junit" || name == "--timeline" || name == "--report") {
                if (v->empty())
                    return {std::nullopt, name + " needs a file name"};
                (name == "--junit"      ? o.junitFile
                 : name == "--timeline" ? o.timelineFile
                                        : o.reportFile) = *v;
            } else {
                const auto d = parseDuration(*v);
                if (!d || *d > kLongestProgress)
                    return {std::nullopt,
                            "--progress takes a whole number and s, m or h up to 24h (10s, 5m), "
                            "not \"" +
                                *v + "\""};
                o.progress = *d;
            }
        } else {
            return {std::nullopt, "unknown argument \"" + reader.argument() + "\""};
        }
    }
    if (o.json && o.raw)
        return {std::nullopt, "--json and --raw exclude each other"};
    if (o.mode == Options::Mode::PrintProfile && !o.printProfileName.empty() && !o.profile.empty())
        return {std::nullopt, "--print-profile " + o.printProfileName + " and --profile " +
                                  o.profile + " name two profiles; give one"};
    if (o.mode == Options::Mode::Run && o.port.empty())
        return {std::nullopt, run ? "--port is missing" : "nothing to do: give --port or --list"};
    // Files named per port must not come out the same for two ports.
    for (const auto& [option, name] :
         {std::pair<const char*, const std::string&>{"--timeline", o.timelineFile},
          {"--report", o.reportFile}}) {
        if (o.ports.size() < 2 || name.empty())
            continue;
        std::map<std::string, std::string> files;  // file -> its port
        for (const std::string& port : o.ports) {
            const std::string file = perPortFile(name, port);
            if (const auto [at, fresh] = files.emplace(file, port); !fresh) {
                std::string error =
                    std::string(option) + " would write \"" + file + "\" for both \"";
                error += at->second;
                error += "\" and \"";
                error += port;
                return {std::nullopt, error + "\""};
            }
        }
    }
    return {o, {}};
}

std::string usage() {
    return std::string(R"(Usage: tolvaroch-cli --port )") + kPortArgument +
           R"( [--port ...] [--cycles N] [--duration TIME] [--json | --raw]
                     [--log FILE] [--junit FILE] [--timeline FILE] [--report FILE]
                     [--progress TIME]
                     [--max-wrong N] [--max-timeouts N] [--max-error-rate P] [--stop-on-error]
                     [--no-reconnect] [--max-outage TIME] [--keep-days N] [--keep-size SIZE]
                     [--profile FILE|NAME] [--baud N] [--parity P] [--period TIME])" +
           kForceArgument + R"(
       tolvaroch-cli --list | --list-profiles | --help | --version
       tolvaroch-cli --print-profile [NAME] [--profile FILE|NAME] [--baud N] [--parity P]
                     [--period TIME]

Polls the device on a serial line every 500 ms with the three request frames (or as a device
profile describes it), compares every reply byte for byte and reports wrong replies and
time-outs, as the Tolvaroch window does.

)" + kPortHelp +
           R"(                    Give --port again for more ports, all polled at once (see Several
                    ports below)
  --list            print the serial ports present, one a line
  --profile FILE|NAME
                    poll the device a profile describes (line, period, requests, replies):
                    a profile file, or the name of one in the profile folders (see Device
                    profiles below); without it the built-in profile, 9600 8E1 every 500 ms
  --baud N          the profile's speed replaced by N baud (50 to 4000000), written as in a
                    profile (9600, 0x2580)
  --parity P        the profile's parity replaced: none, even or odd (N, E, O)
  --period TIME     the profile's poll period replaced: milliseconds (250, 250ms), or a
                    whole number and s, m or h (1s); from 10 ms to 1 h. A number is
                    written as in a profile (500, 0x1F4)
  --list-profiles   print the profiles found, one a line: the name, a tab, then the file or
                    why the file is no profile; the built-in profile first
  --print-profile [NAME]
                    print a profile as a profile file: that of NAME, else of --profile, else
                    the built-in one, with --baud, --parity and --period applied
  --cycles N        end after N cycles
  --duration TIME   end after TIME: a whole number and s, m or h (90s, 30m, 8h)
)" + kStopHelp +
           R"(  --json            one JSON object per log entry and one for the summary
  --raw             log messages exactly as received (control bytes and line ends included)
                    instead of escaped as <STX>, <CR>, <LF> ...
  --log FILE        also append the output to FILE (a regular file or a device)
  --junit FILE      write a JUnit XML report of the run to FILE at its end: a test case per
                    step of the poll cycle, with its first wrong reply or time-out, and one
                    per criterion below
  --timeline FILE   write the run minute by minute to FILE as CSV: a header, then a line per
                    minute (cycles, right cycles, wrong replies, time-outs, line errors) as
                    each minute ends
  --report FILE     write the run as one self-contained HTML page to FILE at its end: the
                    verdict and criteria, the steps' counts and reply times, the timeline as
                    a chart and the first 20 wrong replies aligned against the expected ones
                    The files of --log, --junit, --timeline and --report are regular files or
                    devices (the null device), neither the port nor another option's file
  --progress TIME   a progress line every TIME (10s, 5m, up to 24h): cycles, right replies,
                    wrong replies, time-outs, elapsed time; with --json a progress object
  --no-reconnect    a lost port (adapter unplugged, line hung up) ends the run; without it
                    the run goes on and the port is opened again about once a second, )" +
           kReconnectHelp + R"(
                    and "Port back after N s" is logged when it is back
  --keep-days N     at the start, remove the session files of earlier runs last written
                    more than N days ago (default 30)
  --keep-size SIZE  at the start, remove the oldest session files of earlier runs beyond
                    SIZE together: bytes, or with K, M or G (500M, 2G; default 1G). Files of
                    sessions without a run count toward neither limit
  --help            this text
  --version         the version

Criteria: with none given, a run passes when every reply was right and on time and the port
was never lost. Given, each limit replaces that rule for its kind of error:
  --max-wrong N       at most N wrong replies in all
  --max-timeouts N    at most N time-outs (incomplete cycles) in all
  --max-error-rate P  at most P wrong replies and time-outs per 100 cycles (0 to 100, at
                      most 3 decimals, e.g. 0.5); with it, --max-wrong and --max-timeouts not
                      given set no limit of their own, without it they are 0
  --max-outage TIME   a lost port must be back within TIME (30s, 5m); without it any outage
                      fails the run, whatever other limits are given; time-outs while it is
                      away are counted as the outage's, never against --max-timeouts
  --stop-on-error     end the run as soon as --max-wrong or --max-timeouts is exceeded (with
                      neither, at the first wrong reply or time-out); the error rate is
                      judged at the end
Whatever the limits, no run is a pass without one complete cycle of right replies, when the
port refused the line settings, when its port was lost (and, reconnecting, not back by the
end), or when )" +
           kStopStatus + R"(
before the end --cycles or --duration set. The summary names the criteria that failed.

Output: one log entry a line, oldest first ("HH:mm:ss message"), then a summary of the run.
Exit status: 0 pass; 1 fail; 2 usage error; 3 the port could not be opened, or was lost during
the run (the reason on standard error, or in the log); 4 a pass, but the --log, --junit,
--timeline or --report file does not hold all of the output.

Device profiles: a NAME given to --profile or --print-profile is the file NAME.ini in
)" + kProfileFolders +
           R"(;
the first folder that has it wins. "builtin" is the built-in profile. A value with a folder
separator, ending in .ini, or naming an existing file is read as that file.

Several ports: each is polled by a session of its own, with its own session file, summary,
verdict and exit status; a port that cannot be opened leaves the others running. Every output
line begins with its port ("ttyUSB0: HH:mm:ss message"; with --json each object has a "port"
field first); after the ports' summaries one line sums them up, as in --- all ports: exit
status 1 (ttyUSB0 0, ttyUSB1 1), or with --json {"all_ports":{...}}. --log takes all of the
output as printed; --junit writes one test suite per port into the one file; --timeline and
--report write a file per port, the port's name before the extension (run.csv: run-ttyUSB0.csv
and so on). The exit status is the worst of the ports': 3, then 1, then 4, then 0 (a port that could not
be tested before a device that failed, before a pass whose files are incomplete).
)";
}

}  // namespace tolv::cli
