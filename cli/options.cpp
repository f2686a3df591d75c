/*
 * Turns the command line into an Options value, and later derives the profile and the per-port
 * file names from it. One table holds the options' names, help texts and setters; parseArgs walks
 * the arguments, finds the row of each, fetches a value as the row's kind asks and lets the setter
 * parse and store it. A setter answers with an empty string, or with the message that ends the
 * parsing. Rules that join several options wait until the last argument, because options may come
 * in any order. runProfile then lays the stored baud, parity and period over the loaded profile.
 */
#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "common/asciicase.h"
#include "common/escape.h"
#include "common/optionreader.h"
#include "common/strtoint.h"
#include "platform/fileio.h"
#include "platform/portname.h"

namespace tolv::cli {

namespace {

// A whole number from `min` to `max`, digits only.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    // The test for a leading digit is what keeps "-5" out, since from_chars reads a minus sign for
    // a signed type. The check for empty text has to come first, as front() on an empty view is
    // undefined.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit and still reports success, so "12x"
    // is caught by comparing `end` with the end of the text. A number too large for 64 bits is
    // reported through `ec`.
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

}  // namespace

// Puts the last part of the port's path before the file's extension: "out/run.csv" and
// "/dev/ttyUSB0" give "out/run-ttyUSB0.csv". Ports in different folders can share that last part
// and so get the same file name; parseArgs refuses such a pair.
std::string perPortFile(const std::string& file, const std::string& port) {
    const std::size_t portStart = port.find_last_of(kPathSeparators);
    const std::string tag =
        "-" + (portStart == std::string::npos ? port : port.substr(portStart + 1));
    const std::size_t nameStart = file.find_last_of(kPathSeparators);
    const std::size_t dot = file.rfind('.');
    // A dot that begins the name (".csv") or sits in a folder's name is no extension.
    const std::size_t first = nameStart == std::string::npos ? 0 : nameStart + 1;
    // In "logs.d/run" the last dot is at 4 and the name begins at 7, so the tag goes at the end:
    // "logs.d/run-ttyUSB0". Equality covers a name such as ".csv", where cutting at the dot would
    // leave nothing before the tag.
    if (dot == std::string::npos || dot <= first)
        return file + tag;
    return file.substr(0, dot) + tag + file.substr(dot);
}

// Takes digits followed by exactly one unit letter: "90s" gives 90000 ms. Zero, fractions, signs,
// capital units and a bare number give nullopt. "250ms" fails here too, because "250m" is left
// once the "s" is taken off; parsePeriod removes that ending itself.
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
    // The limit is divided by the unit before the count is read, so the product below can neither
    // pass kMaxMs nor overflow. For hours the largest count is 100 * 366 * 24 = 878400.
    const auto count = positive(text.substr(0, text.size() - 1), kMaxMs / unitMs);
    if (!count)
        return std::nullopt;
    return std::chrono::milliseconds(*count * unitMs);
}

// Reads the two spellings of a period: a number of milliseconds as a profile writes it, with or
// without "ms", or a duration with a unit. "250ms" loses its ending and is read as 250; "1s" is no
// plain number and goes on to parseDuration, which makes it 1000 ms.
std::optional<std::chrono::milliseconds> parsePeriod(std::string_view text) {
    std::optional<std::chrono::milliseconds> period;
    const std::string_view ms = "ms";
    // The text must be longer than the ending, so a lone "ms" is left as it is and then fails both
    // readings.
    if (text.size() > ms.size() && text.substr(text.size() - ms.size()) == ms)
        text.remove_suffix(ms.size());
    // No unit is a hexadecimal digit, so a profile's number and a duration never overlap.
    if (const auto n = parseInt32(text))
        period = std::chrono::milliseconds(*n);
    else
        period = parseDuration(text);
    // The range is checked once for both spellings, so "2h" is a valid duration but no valid
    // period. This also keeps the count small enough for the 32-bit cast in runProfile.
    if (!period || *period < std::chrono::milliseconds(DeviceProfile::kMinPeriodMs) ||
        *period > std::chrono::milliseconds(DeviceProfile::kMaxPeriodMs))
        return std::nullopt;
    return period;
}

// Loads the profile and then replaces the values given on the command line, so a run and
// --print-profile get the same result from the same options. On failure it returns nullopt with
// the reason in `error`, which must point to a string; on success `error` is left untouched.
std::optional<DeviceProfile> runProfile(const Options& options,
                                        const std::vector<std::filesystem::path>& folders,
                                        std::string* error) {
    // The name given to --print-profile counts only in that mode and only when it isn't empty.
    // Otherwise the name from --profile is used, which may itself be empty when the option was not
    // given.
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
        // When silence marks the end of a reply, the next request must not be due before that
        // silence has passed. Equal values are refused as well: with 20 ms of silence, --period 20
        // fails and --period 21 is taken. The check is made here because parseArgs does not know
        // the profile yet.
        if (profile.replyEnd.kind == ReplyEnd::Kind::Silence && ms <= profile.replyEnd.silenceMs) {
            *error = "--period " + std::to_string(ms) + "ms is not longer than the " +
                     std::to_string(profile.replyEnd.silenceMs) +
                     " ms of silence that end a reply of the profile";
            return std::nullopt;
        }
        profile.periodMs = ms;
    }
    // `profile` is a reference into `loaded`, so a plain return would copy the profile; the move
    // hands over its contents, and `loaded` is not used again.
    return std::move(profile);
}

// Lists the built-in profile first, as it is not among the files found. A file that could not be
// read as a profile keeps its line, with the error in place of the path, so the user sees why its
// name can't be used.
std::string profileList(const std::vector<FoundProfile>& found) {
    std::string text = std::string(kBuiltinProfileName) + "\t(built-in)\n";
    // Names come from the folders' file names: a control byte in one would reach the terminal.
    for (const FoundProfile& profile : found) {
        text += escapeControlBytes(profile.name) + "\t";
        text +=
            escapeControlBytes(profile.error ? profile.error->message() : pathText(profile.file));
        text += "\n";
    }
    return text;
}

namespace {

using Value = OptionRow::Value;
using Group = OptionRow::Group;

// A file an option writes to; not an empty name.
std::string fileName(const std::string& option, const std::string& value, std::string& target) {
    // The target is written only after this check, so in Options an empty file name keeps meaning
    // that the option was not given.
    if (value.empty())
        return option + " needs a file name";
    target = value;
    return {};
}

// Adds one port for each --port, in the order given. A relative path such as "serial/by-id/x" is
// refused, while a bare name, an absolute path and a backslash path without "/" pass.
std::string setPort(Options& o, const std::string& v) {
    if (v.empty() || (v.front() != '/' && v.find('/') != std::string::npos))
        return "--port takes a port name such as ttyUSB0 or an absolute path, not \"" + v + "\"";
    // Ports are compared by portKey and not by their text, so that two spellings with the same key
    // count as one port. The new port is not in the list yet, so it can't match itself.
    for (const std::string& earlier : o.ports) {
        if (portKey(earlier) == portKey(v))
            return "--port is given twice for \"" + v + "\"";
    }
    o.ports.push_back(v);
    // `port` follows the first entry of `ports`; parseArgs tests it to see whether a port was
    // given.
    o.port = o.ports.front();
    return {};
}

// Shared by --max-wrong and --max-timeouts. The optional keeps "not given" apart from a limit of
// 0, which matters because a limit left out depends on whether --max-error-rate is given. A
// refused value leaves `to` as it was.
std::string setMaxCount(const char* option, const std::string& v, std::optional<std::int64_t>& to) {
    const auto n = parseLimitCount(v);
    if (!n)
        return std::string(option) + " takes a whole number from 0 up, not \"" + v + "\"";
    to = *n;
    return {};
}

// Folds the case first, so "E", "e" and "Even" mean the same. Other abbreviations, such as "ev",
// are refused.
std::string setParity(Options& o, const std::string& v) {
    const std::string word = lowerAscii(v);
    if (word == "none" || word == "n")
        o.parity = Parity::None;
    else if (word == "even" || word == "e")
        o.parity = Parity::Even;
    else if (word == "odd" || word == "o")
        o.parity = Parity::Odd;
    else
        return "--parity takes none, even or odd (N, E, O), not \"" + v + "\"";
    return {};
}

// The option table, from which parseArgs takes its rules. A row that has two help texts gives the
// POSIX wording first and the Windows wording second. The flag before the setter marks options
// that apply per port, and the last member, where present, points to the Options field holding a
// file name. The parser needs both to look for clashes between ports, so --log and --junit, whose
// flag is false, are left out of that check. A new option needs a row here and, if it conflicts
// with others, a check at the end of parseArgs.
const std::vector<OptionRow> kOptions = {
    {"--port",
     Value::Required,
     {"NAME|PATH", "NAME"},
     {R"(the port: a name as --list shows it (opened under /dev) or an absolute
path (a pseudo-terminal, /dev/serial/by-id/...); the system console is
refused unless --force is given

Give --port again for more ports, all polled at once (see Several
ports below))",
      R"(the port: a name as --list shows it (COM1, COM12) or a device path
such as \\.\COM3

Give --port again for more ports, all polled at once (see Several
ports below))"},
     Group::General,
     std::nullopt,
     true,
     setPort},
    {"--force",
     Value::None,
     {""},
     {"poll the port even if it is the system console"},
     Group::General,
     System::Posix,
     false,
     [](Options& o, const std::string&) {
         o.force = true;
         return std::string();
     }},
    {"--list",
     Value::None,
     {""},
     {"print the serial ports present, one a line"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         // The setters of --list, --list-profiles, --print-profile and --version overwrite the
         // same field, so the last of them on the line decides the mode.
         o.mode = Options::Mode::List;
         return std::string();
     }},
    {"--profile",
     Value::Required,
     {"FILE|NAME"},
     {R"(poll the device a profile describes (line, period, requests, replies):
a profile file, or the name of one in the profile folders (see Device
profiles below); without it the built-in profile, 9600 8E1 every 500 ms)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         if (v.empty())
             return std::string("--profile needs a file or a profile's name");
         o.profile = v;
         return std::string();
     }},
    {"--baud",
     Value::Required,
     {"N"},
     {R"(the profile's speed replaced by N baud (50 to 4000000), written as in a
profile (9600, 0x2580))"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         // Hexadecimal is taken here, unlike for the counts: "0x2580" is 9600. Whether the port
         // supports the speed is not checked at this point.
         const auto n = profileNumber(v, LineSettings::kMinSpeed, LineSettings::kMaxSpeed);
         if (!n)
             return "--baud takes a speed from " + std::to_string(LineSettings::kMinSpeed) +
                    " to " + std::to_string(LineSettings::kMaxSpeed) + ", not \"" + v + "\"";
         o.baud = *n;
         return std::string();
     }},
    {"--parity",
     Value::Required,
     {"P"},
     {"the profile's parity replaced: none, even or odd (N, E, O)"},
     Group::General,
     std::nullopt,
     false,
     setParity},
    {"--period",
     Value::Required,
     {"TIME"},
     {R"(the profile's poll period replaced: milliseconds (250, 250ms), or a
whole number and s, m or h (1s); from 10 ms to 1 h. A number is
written as in a profile (500, 0x1F4))"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         o.period = parsePeriod(v);
         // A refused value has already cleared `period`, which does no harm because parseArgs
         // returns the message without the options.
         if (!o.period)
             return "--period takes milliseconds (250, 250ms) or a whole number and s, m or h "
                    "(1s), from 10 ms to 1 h, not \"" +
                    v + "\"";
         return std::string();
     }},
    {"--list-profiles",
     Value::None,
     {""},
     {R"(print the profiles found, one a line: the name, a tab, then the file or
why the file is no profile; the built-in profile first)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.mode = Options::Mode::ListProfiles;
         return std::string();
     }},
    {"--print-profile",
     Value::Optional,
     {"[NAME]"},
     {R"(print a profile as a profile file: that of NAME, else of --profile, else
the built-in one, with --baud, --parity and --period applied)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         o.mode = Options::Mode::PrintProfile;
         o.printProfileName = v;  // without it, the profile a run would use
         return std::string();
     }},
    {"--cycles",
     Value::Required,
     {"N"},
     {"end after N cycles"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         // The count has no limit but the type's own: a number beyond INT64_MAX fails in
         // wholeNumber, as does 0.
         const auto n = positive(v, INT64_MAX);
         if (!n)
             return "--cycles takes a whole number from 1 up, not \"" + v + "\"";
         o.cycles = *n;
         return std::string();
     }},
    {"--duration",
     Value::Required,
     {"TIME"},
     {R"(end after TIME: a whole number and s, m or h (90s, 30m, 8h)

Without --cycles and --duration the run lasts until SIGINT (Ctrl+C) or
SIGTERM, which end it as the Cancel button does. A run that reaches its
limit ends on the beat: the cycle under way is completed or timed out.)",
      R"(end after TIME: a whole number and s, m or h (90s, 30m, 8h)

Without --cycles and --duration the run lasts until Ctrl+C or
Ctrl+Break, or until the console window is closed, which end it as the
Cancel button does. A run that reaches its limit ends on the beat: the
cycle under way is completed or timed out.)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         const auto d = parseDuration(v);
         if (!d)
             return "--duration takes a whole number and s, m or h (90s, 30m, 8h), not \"" + v +
                    "\"";
         o.duration = *d;
         return std::string();
     }},
    {"--json",
     Value::None,
     {""},
     {"one JSON object per log entry and one for the summary"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         // The conflict with --raw is not tested here, since --raw may still follow; parseArgs
         // checks it after the last argument.
         o.json = true;
         return std::string();
     }},
    {"--raw",
     Value::None,
     {""},
     {R"(log messages exactly as received (control bytes and line ends included)
instead of escaped as <STX>, <CR>, <LF> ...)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.raw = true;
         return std::string();
     }},
    {"--log",
     Value::Required,
     {"FILE"},
     {"also append the output to FILE (a regular file or a device)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) { return fileName("--log", v, o.logFile); },
     &Options::logFile},
    {"--junit",
     Value::Required,
     {"FILE"},
     {R"(write a JUnit XML report of the run to FILE at its end: a test case per
step of the poll cycle, with its first wrong reply or time-out, and one
per criterion below)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) { return fileName("--junit", v, o.junitFile); },
     &Options::junitFile},
    {"--timeline",
     Value::Required,
     {"FILE"},
     {R"(write the run minute by minute to FILE as CSV: a header, then a line per
minute (cycles, right cycles, wrong replies, time-outs, line errors) as
each minute ends)"},
     Group::General,
     std::nullopt,
     true,
     [](Options& o, const std::string& v) { return fileName("--timeline", v, o.timelineFile); },
     &Options::timelineFile},
    {"--report",
     Value::Required,
     {"FILE"},
     {R"(write the run as one self-contained HTML page to FILE at its end: the
verdict and criteria, the steps' counts and reply times, the timeline as
a chart and the first 20 wrong replies aligned against the expected ones

The files of --log, --junit, --timeline and --report are regular files or
devices (the null device), neither the port nor another option's file)"},
     Group::General,
     std::nullopt,
     true,
     [](Options& o, const std::string& v) { return fileName("--report", v, o.reportFile); },
     &Options::reportFile},
    {"--progress",
     Value::Required,
     {"TIME"},
     {R"(a progress line every TIME (10s, 5m, up to 24h): cycles, right replies,
wrong replies, time-outs, elapsed time; with --json a progress object)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         const auto d = parseDuration(v);
         // The limit itself is allowed, so "24h" and "1440m" pass and "1441m" does not.
         if (!d || *d > kLongestProgress)
             return "--progress takes a whole number and s, m or h up to 24h (10s, 5m), not \"" +
                    v + "\"";
         o.progress = *d;
         return std::string();
     }},
    {"--no-reconnect",
     Value::None,
     {""},
     {R"(a lost port (adapter unplugged, line hung up) ends the run; without it
the run goes on and the port is opened again about once a second, by its
/dev/serial/by-id (or by-path) link where it has one,
and "Port back after N s" is logged when it is back)",
      R"(a lost port (adapter unplugged, line hung up) ends the run; without it
the run goes on and the port is opened again about once a second, by the same
COM name,
and "Port back after N s" is logged when it is back)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.reconnect = false;
         return std::string();
     }},
    {"--keep-days",
     Value::Required,
     {"N"},
     {R"(at the start, remove the session files of earlier runs last written
more than N days ago (default 30))"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         const auto days = parseKeepDays(v);
         if (!days)
             return "--keep-days takes a whole number of days from 1 to " +
                    std::to_string(kMaxKeepDays) + ", not \"" + v + "\"";
         o.keep.maxAge = *days;
         return std::string();
     }},
    {"--keep-size",
     Value::Required,
     {"SIZE"},
     {R"(at the start, remove the oldest session files of earlier runs beyond
SIZE together: bytes, or with K, M or G (500M, 2G; default 1G). Files of
sessions without a run count toward neither limit)"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         const auto bytes = parseKeepSize(v);
         if (!bytes)
             return "--keep-size takes a whole number from 1 up, of bytes or with K, M or G "
                    "(500M, 2G), not \"" +
                    v + "\"";
         o.keep.maxBytes = *bytes;
         return std::string();
     }},
    {"--help",
     Value::None,
     {""},
     {"this text"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.mode = Options::Mode::Help;
         return std::string();
     }},
    {"--version",
     Value::None,
     {""},
     {"the version"},
     Group::General,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.mode = Options::Mode::Version;
         return std::string();
     }},
    {"--max-wrong",
     Value::Required,
     {"N"},
     {"at most N wrong replies in all"},
     Group::Criteria,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         return setMaxCount("--max-wrong", v, o.limits.maxWrong);
     }},
    {"--max-timeouts",
     Value::Required,
     {"N"},
     {"at most N time-outs (incomplete cycles) in all"},
     Group::Criteria,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         return setMaxCount("--max-timeouts", v, o.limits.maxTimeOuts);
     }},
    {"--max-error-rate",
     Value::Required,
     {"P"},
     {R"(at most P wrong replies and time-outs per 100 cycles (0 to 100, at
most 3 decimals, e.g. 0.5); with it, --max-wrong and --max-timeouts not
given set no limit of their own, without it they are 0)"},
     Group::Criteria,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         const auto p = parsePercent(v);
         if (!p)
             return "--max-error-rate takes a percentage from 0 to 100 with at most 3 decimals "
                    "(2, 0.5), not \"" +
                    v + "\"";
         // Stored apart from the two count limits, which stay unset when not given, so that
         // whoever judges the run can tell which limits were asked for.
         o.limits.maxErrorRate = *p;
         return std::string();
     }},
    {"--max-outage",
     Value::Required,
     {"TIME"},
     {R"(a lost port must be back within TIME (30s, 5m); without it any outage
fails the run, whatever other limits are given; time-outs while it is
away are counted as the outage's, never against --max-timeouts)"},
     Group::Criteria,
     std::nullopt,
     false,
     [](Options& o, const std::string& v) {
         // parseDuration takes no zero, so "0s" is refused; leaving the option out is the way to
         // allow no outage.
         const auto d = parseDuration(v);
         if (!d)
             return "--max-outage takes a whole number and s, m or h (30s, 5m), not \"" + v + "\"";
         o.limits.maxOutage = *d;
         return std::string();
     }},
    {"--stop-on-error",
     Value::None,
     {""},
     {R"(end the run as soon as --max-wrong or --max-timeouts is exceeded (with
neither, at the first wrong reply or time-out); the error rate is
judged at the end)"},
     Group::Criteria,
     std::nullopt,
     false,
     [](Options& o, const std::string&) {
         o.limits.stopOnError = true;
         return std::string();
     }},
};

}  // namespace

// The reference stays valid until the program ends. The table is built during static
// initialisation, so another source file must not call this from its own static initialisers,
// where the table may not exist yet.
const std::vector<OptionRow>& optionTable() {
    return kOptions;
}

// Matches the whole name including its dashes; shortened names are not found. "-h" has no row, so
// parseArgs turns it into "--help" before asking. The result points into the constant table and is
// not owned by the caller; it is null for an unknown name.
const OptionRow* findOption(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

// Returns either options with an empty error, or no options and the message for the first problem
// met. Setters work on a local Options, so a half-filled one never reaches the caller with an
// error.
Parsed parseArgs(const std::vector<std::string>& args) {
    Options o;
    bool run = false;
    std::set<std::string> given;  // the options that take a value
    OptionReader reader(args);
    while (reader.next()) {
        // One branch creates a string, so the expression yields a temporary copy that lives as
        // long as the reference. `name` therefore stays the same when reader.value() is called
        // further down.
        const std::string& name = reader.name() == "-h" ? std::string("--help") : reader.name();
        const OptionRow* row = findOption(name);
        if (row == nullptr)
            return {std::nullopt, "unknown argument \"" + reader.argument() + "\""};
        // This comes after the lookup, so --help needs its row in the table like any other option.
        // Arguments after it go unread, but one refused before it has already returned its error.
        if (name == "--help") {
            o.mode = Options::Mode::Help;
            return {o, {}};  // help wins over everything else on the line
        }
        std::string value;
        switch (row->value) {
            case Value::None:
                // Catches a value attached to a plain switch. Without this check it would be
                // dropped silently, as the setters of these options ignore their second parameter.
                if (reader.hasInlineValue())
                    return {std::nullopt, name + " takes no value"};
                break;
            case Value::Optional:
                // A missing value becomes an empty string, which --print-profile stores to mean
                // the profile named by --profile. The option is not entered in `given`, so when it
                // is repeated the last name stands.
                value = reader.value().value_or(std::string());
                break;
            case Value::Required: {
                const auto v = reader.value();
                if (!v)
                    return {std::nullopt, name + " needs a value"};
                // Each --port adds a port; the other options name one thing for the whole run.
                if (name != "--port" && !given.insert(name).second)
                    return {std::nullopt, name + " is given twice"};
                // Remembers that an option with a required value was seen, which suggests that a
                // run was meant. It only chooses the message below: "--baud 9600" alone gives
                // "--port is missing", while "--json" alone gives "nothing to do".
                run = true;
                value = *v;
                break;
            }
        }
        if (std::string error = row->set(o, value); !error.empty())
            return {std::nullopt, std::move(error)};
    }
    if (o.json && o.raw)
        return {std::nullopt, "--json and --raw exclude each other"};
    // runProfile would let the --print-profile name win and ignore the other without a word, so
    // naming both is refused, even if they are the same.
    if (o.mode == Options::Mode::PrintProfile && !o.printProfileName.empty() && !o.profile.empty())
        return {std::nullopt, "--print-profile " + o.printProfileName + " and --profile " +
                                  o.profile + " name two profiles; give one"};
    // The other modes need no port, so only a run is held to this.
    if (o.mode == Options::Mode::Run && o.port.empty())
        return {std::nullopt, run ? "--port is missing" : "nothing to do: give --port or --list"};
    // Files named per port must not come out the same for two ports.
    for (const OptionRow& row : kOptions) {
        if (!row.perPort || row.file == nullptr)
            continue;
        const std::string& name = o.*row.file;
        // With one port there is nothing to clash with, and an empty name means the option was not
        // given.
        if (o.ports.size() < 2 || name.empty())
            continue;
        std::map<std::string, std::string> files;  // file -> its port
        for (const std::string& port : o.ports) {
            const std::string file = perPortFile(name, port);
            // emplace leaves an existing entry alone and returns its position, so `at` still names
            // the earlier port for the message. With "run.csv", the ports "/dev/a/x" and
            // "/dev/b/x" both give "run-x.csv" and are refused; without this, two ports' results
            // would be meant for one file.
            if (const auto [at, fresh] = files.emplace(file, port); !fresh) {
                std::string error =
                    std::string(row.name) + " would write \"" + file + "\" for both \"";
                error += at->second;
                error += "\" and \"";
                error += port;
                return {std::nullopt, error + "\""};
            }
        }
    }
    return {o, {}};
}

}  // namespace tolv::cli
