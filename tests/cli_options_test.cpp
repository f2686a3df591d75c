// tolvaroch-cli's command line as plain functions: the options, their values and errors, the
// profile they ask for, --help made of the option table and the manual page made of it too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/options.h"
#include "cli/runner.h"
#include "poll/profile.h"
#include "poll/profiletext.h"
#include "session/verdict.h"
#include "support/files.h"
#include "support/profiles.h"

namespace {

using namespace std::chrono_literals;
using tolv::System;
using tolv::cli::Options;
using tolv::cli::parseArgs;

// ---------------------------------------------------------------------------------------------
// The command line

TEST(CliArgs, LinesThatRun) {
    // The result is dereferenced without a check, which is valid only for a line that parses.
    // Lines meant to fail are tested through has_value() and the error text instead.
    Options o = *parseArgs({"--port", "ttyUSB0"}).options;
    EXPECT_EQ(o.mode, Options::Mode::Run);
    EXPECT_EQ(o.port, "ttyUSB0");
    EXPECT_EQ(o.cycles, 0);
    EXPECT_EQ(o.duration, 0ms);
    EXPECT_FALSE(o.raw || o.json);

    // Mixes the two ways to give a value, "--name value" and "--name=value". The repeated --json
    // is meant to be accepted: a plain switch may come twice, whereas the next test has --cycles,
    // --duration and --log refused when they are repeated.
    o = *parseArgs({"--port=/dev/serial/by-id/usb-FTDI-if00", "--cycles", "20", "--duration=8h",
                    "--json", "--json", "--log", "run.log"})
             .options;
    EXPECT_EQ(o.port, "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(o.cycles, 20);
    EXPECT_EQ(o.duration, 8h);
    EXPECT_TRUE(o.json && !o.raw);
    EXPECT_EQ(o.logFile, "run.log");
    EXPECT_TRUE(parseArgs({"--raw", "--port", "ttyUSB0"}).options->raw);
    EXPECT_FALSE(o.force);
    EXPECT_TRUE(parseArgs({"--port", "ttyS0", "--force"}).options->force);

    EXPECT_EQ(parseArgs({"--list"}).options->mode, Options::Mode::List);
    EXPECT_EQ(parseArgs({"--version"}).options->mode, Options::Mode::Version);
    // These two lines pin down that arguments count in their order. An unknown argument ahead of
    // -h is still an error, while --help ahead of an unknown argument gives the help. A parser
    // that looked for the help option first, or that checked all arguments before acting on it,
    // would fail one of the two.
    EXPECT_EQ(parseArgs({"--port", "x", "--bogus", "-h"}).options.has_value(), false);
    EXPECT_EQ(parseArgs({"--help", "--bogus"}).options->mode, Options::Mode::Help);
}

// Each row pairs a command line with a part of the message it must give. Only that part is
// searched for, so the rest of the wording may change without touching the table. Rows with
// several mistakes also fix which one is reported: "--json" alone complains about the missing port
// or list, not about --json.
TEST(CliArgs, UsageErrorsSayWhatIsWrong) {
    // An option name is not taken as the value of the option ahead of it, so "--port --cycles 3"
    // lacks a port. The cycle count of twenty nines does not fit 64 bits and must be refused, not
    // wrapped. "ttyUSB0" and "/dev/ttyUSB0" count as one port given twice. "/dev/pts/ttyUSB0" is
    // another port, but its last path part is the same, so the two would share one timeline or
    // report file.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{}, "--port or --list"},
        {{"--json"}, "--port or --list"},
        {{"--cycles", "3"}, "--port is missing"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "--cycles", "3"}, "--port needs a value"},
        {{"--port", ""}, "port name"},
        {{"--port", "pts/3"}, "absolute path"},
        {{"--port", "ttyUSB0", "--cycles", "0"}, "--cycles"},
        {{"--port", "ttyUSB0", "--cycles", "-1"}, "--cycles"},
        {{"--port", "ttyUSB0", "--cycles", "12x"}, "--cycles"},
        {{"--port", "ttyUSB0", "--cycles", "99999999999999999999"}, "--cycles"},
        {{"--port", "ttyUSB0", "--duration", "90"}, "--duration"},
        {{"--port", "ttyUSB0", "--log="}, "--log"},
        {{"--port", "ttyUSB0", "--raw=yes"}, "--raw takes no value"},
        {{"--port", "ttyS0", "--force=yes"}, "--force takes no value"},
        {{"--port", "ttyUSB0", "ttyUSB1"}, "unknown argument \"ttyUSB1\""},
        {{"--port", "ttyUSB0", "--verbose"}, "unknown argument \"--verbose\""},
        {{"--port", "ttyUSB0", "--json", "--raw"}, "--json and --raw exclude each other"},
        {{"--raw", "--port", "ttyUSB0", "--json"}, "--json and --raw exclude each other"},
        {{"--port", "ttyUSB0", "--port", "ttyUSB0"}, "--port is given twice for \"ttyUSB0\""},
        {{"--port", "ttyUSB0", "--port", "/dev/ttyUSB0"},
         "--port is given twice for \"/dev/ttyUSB0\""},
        {{"--port", "ttyUSB0", "--port", "ttyUSB1", "--port", "ttyUSB1"}, "--port is given twice"},
        {{"--port", "ttyUSB0", "--port", "/dev/pts/ttyUSB0", "--timeline", "run.csv"},
         "--timeline would write \"run-ttyUSB0.csv\" for both"},
        {{"--port", "ttyUSB0", "--port", "/dev/pts/ttyUSB0", "--report", "run.html"},
         "--report would write \"run-ttyUSB0.html\" for both"},
        {{"--port", "ttyUSB0", "--cycles", "1", "--cycles=2"}, "--cycles is given twice"},
        {{"--port", "ttyUSB0", "--duration=1s", "--duration", "1s"}, "--duration is given twice"},
        {{"--port", "ttyUSB0", "--log", "a", "--log", "a"}, "--log is given twice"},
    };
    for (const auto& row : rows) {
        const auto parsed = parseArgs(row.args);
        EXPECT_FALSE(parsed.options.has_value()) << row.says;
        // The whole message is printed on a mismatch, as the row's text alone would not show what
        // the parser said instead.
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

// Each --port adds a port, in order; the first is the one a single run polls.
TEST(CliArgs, SeveralPortsAndTheirTimelineFiles) {
    const Options o =
        *parseArgs({"--port", "ttyUSB0", "--port=/dev/pts/4", "--port", "ttyACM1"}).options;
    EXPECT_EQ(o.ports, (std::vector<std::string>{"ttyUSB0", "/dev/pts/4", "ttyACM1"}));
    EXPECT_EQ(o.port, "ttyUSB0");
    EXPECT_EQ(parseArgs({"--port", "ttyUSB0"}).options->ports, std::vector<std::string>{"ttyUSB0"});

    // The last part of the port's path goes in ahead of the file's extension. Without an extension
    // it goes to the end: the dot in "out.d/run" belongs to the folder, and the one in ".csv"
    // begins the name, so neither counts. In "a.b.csv" only the last dot does, which gives
    // "a.b-ttyS1.csv".
    const struct {
        const char* file;
        const char* port;
        const char* result;
    } rows[] = {
        {"run.csv", "ttyUSB0", "run-ttyUSB0.csv"},
        {"out/run.csv", "/dev/serial/by-id/usb-FTDI-if00", "out/run-usb-FTDI-if00.csv"},
        {"run", "/dev/pts/4", "run-4"},
        {"out.d/run", "ttyS1", "out.d/run-ttyS1"},
        {".csv", "ttyS1", ".csv-ttyS1"},
        {"a.b.csv", "ttyS1", "a.b-ttyS1.csv"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::perPortFile(row.file, row.port), row.result) << row.file;
}

TEST(CliArgs, Durations) {
    // An empty value means the text is refused. The upper limit is tested in each unit: 36600 days
    // are 878400 hours, 52704000 minutes or 3162240000 seconds, and one hour or one second more
    // fails. 597h is 2149200000 ms, just past a signed 32-bit count. 99999999999999h fits 64 bits
    // as a number but no longer as milliseconds, so the limit has to be applied without
    // overflowing first.
    const struct {
        const char* text;
        std::optional<std::chrono::milliseconds> value;
    } rows[] = {
        {"90s", 90s},
        {"30m", 30min},
        {"8h", 8h},
        {"1s", 1s},
        {"0s", {}},
        {"90", {}},
        {"s", {}},
        {"1.5h", {}},
        {"-5m", {}},
        {"+5m", {}},
        {"5 m", {}},
        {"5d", {}},
        {"10H", {}},
        {"", {}},
        {"876000h", 876000h},
        {"4294968s", 4294968s},  // beyond an int of milliseconds
        {"597h", 597h},
        {"878400h", 878400h},  // a hundred years of 366 days, the most a run may last
        {"52704000m", 52704000min},
        {"3162240000s", 3162240000s},
        {"878401h", {}},
        {"3162240001s", {}},
        {"99999999999999h", {}},
        {"99999999999999999999s", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::parseDuration(row.text), row.value) << row.text;
}

TEST(CliDuration, TheTimerWaitsAtMostAnHourAtATimeAndStopsAtTheDeadline) {
    using std::chrono::steady_clock;
    // A wait is never longer than an hour, so a run of a hundred years is waited for in pieces and
    // the remaining time is asked for again after each. Rounding down would turn the last
    // nanosecond into a wait of 0 ms, the answer kept for a deadline that is reached. A deadline
    // already passed gives 0 too, not a negative wait.
    const struct {
        steady_clock::duration remaining;
        std::chrono::milliseconds wait;
    } rows[] = {
        {3162240000s, 1h},
        {878400h, 1h},
        {4294968s, 1h},
        {1h + 1ms, 1h},
        {1h, 1h},
        {90s, 90s},
        {1500us, 2ms},  // rounded up: never a wake-up before the
                        // deadline
        {1ns, 1ms},
        {0s, 0ms},
        {-5ms, 0ms},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::nextTimerWait(row.remaining), row.wait)
            << std::chrono::duration_cast<std::chrono::microseconds>(row.remaining).count()
            << " us";
}

// ---------------------------------------------------------------------------------------------
// Device profiles on the command line

TEST(CliArgs, ProfileAndItsOverrides) {
    const Options plain = *parseArgs({"--port", "ttyUSB0"}).options;
    EXPECT_EQ(plain.profile, "");
    // The three overrides are optionals. Left empty they leave the profile's own line speed,
    // parity and period in force, which is why the parser must not fill in defaults here.
    EXPECT_FALSE(plain.baud || plain.parity || plain.period);

    const Options o = *parseArgs({"--port", "ttyUSB0", "--profile", "scale", "--baud=19200",
                                  "--parity", "Odd", "--period", "250"})
                           .options;
    EXPECT_EQ(o.mode, Options::Mode::Run);
    EXPECT_EQ(o.profile, "scale");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.parity, tolv::Parity::Odd);
    EXPECT_EQ(o.period, 250ms);

    // Whole words and their first letters are taken in either letter case, but not other
    // shortenings such as "ev". The last row is the digit zero, which must not pass for the letter
    // O of odd.
    const struct {
        const char* text;
        std::optional<tolv::Parity> parity;
    } parities[] = {
        {"none", tolv::Parity::None}, {"N", tolv::Parity::None}, {"n", tolv::Parity::None},
        {"EVEN", tolv::Parity::Even}, {"e", tolv::Parity::Even}, {"odd", tolv::Parity::Odd},
        {"O", tolv::Parity::Odd},     {"mark", std::nullopt},    {"", std::nullopt},
        {"ev", std::nullopt},         {"0", std::nullopt},
    };
    for (const auto& row : parities) {
        const auto parsed = parseArgs({"--port", "ttyUSB0", "--parity", row.text});
        EXPECT_EQ(parsed.options ? parsed.options->parity : std::nullopt, row.parity) << row.text;
        // A line that failed to parse and a line that parsed without a parity both come out as
        // nullopt above. Looking at the error tells the two apart and proves that the value was
        // refused.
        if (!row.parity) {
            EXPECT_NE(parsed.error.find("--parity takes none, even or odd"), std::string::npos)
                << parsed.error;
        }
    }

    // Both limits are allowed values: 10 ms and 1 h pass, 9 ms and 3600001 ms do not. A bare
    // number means milliseconds here, unlike a duration, which needs its unit. Units are lower
    // case and follow the number directly. Hexadecimal goes with milliseconds only: 0x1F4 is 256 +
    // 240 + 4 = 500 and may carry "ms", but "0x1Fs" is refused.
    const struct {
        const char* text;
        std::optional<std::chrono::milliseconds> period;
    } periods[] = {
        {"250", 250ms},
        {"250ms", 250ms},
        {"10", 10ms},
        {"10ms", 10ms},
        {"1s", 1s},
        {"2m", 2min},
        {"1h", 1h},
        {"3600000", 1h},
        {"0", {}},
        {"0ms", {}},
        {"9", {}},
        {"9ms", {}},
        {"3600001", {}},
        {"61m", {}},
        {"2h", {}},
        {"ms", {}},
        {"", {}},
        {"1.5s", {}},
        {"-250", {}},
        {"250 ms", {}},
        {"250MS", {}},
        {"1d", {}},
        {"99999999999999999999", {}},
        // A number as a profile's PeriodMs may be written.
        {"0x1F4", 500ms},
        {"0x1F4ms", 500ms},
        {"$1F4", 500ms},
        {"+500", 500ms},
        {"0xA", 10ms},
        {"0x9", {}},
        {"0x", {}},
        {"0x1Fs", {}},
        {"-0x1F4", {}},
    };
    for (const auto& row : periods)
        EXPECT_EQ(tolv::cli::parsePeriod(row.text), row.period) << row.text;

    // The speed as a profile's Speed may be written, so a value copied from one is taken.
    const struct {
        const char* text;
        std::optional<std::int32_t> baud;
    } speeds[] = {
        {"9600", 9600},   {"+9600", 9600}, {"0x2580", 9600},     {"0X2580", 9600},
        {"$2580", 9600},  {"50", 50},      {"4000000", 4000000}, {"0x3D0900", 4000000},
        {"0x3D0901", {}}, {"0x31", {}},    {"0x", {}},           {"0x2580h", {}},
        {"9600.0", {}},   {" 9600", {}},
    };
    // The hexadecimal rows sit on the limits: 0x3D0900 is 4000000, the highest speed, and 0x3D0901
    // one more; 0x31 is 49, one below the lowest. 0x2580 is 9600 in each of its spellings.
    for (const auto& row : speeds) {
        const auto parsed = parseArgs({"--port", "ttyUSB0", "--baud", row.text});
        EXPECT_EQ(parsed.options ? parsed.options->baud : std::nullopt, row.baud) << row.text;
    }

    // "--baud=" followed by "9600" must fail on its empty value: after an equals sign the next
    // argument is not used as a substitute. A name given to --print-profile along with --profile
    // is refused even though each is valid alone, as only one profile can be printed.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--profile", "scale"}, "--port is missing"},
        {{"--port", "ttyUSB0", "--profile="}, "--profile needs a file or a profile's name"},
        {{"--port", "ttyUSB0", "--profile"}, "--profile needs a value"},
        {{"--port", "ttyUSB0", "--profile", "a", "--profile", "b"}, "--profile is given twice"},
        {{"--port", "ttyUSB0", "--baud", "0"}, "--baud takes a speed from 50 to 4000000"},
        {{"--port", "ttyUSB0", "--baud", "49"}, "--baud takes a speed"},
        {{"--port", "ttyUSB0", "--baud", "4000001"}, "--baud takes a speed"},
        {{"--port", "ttyUSB0", "--baud", "9600x"}, "--baud takes a speed"},
        {{"--port", "ttyUSB0", "--baud", "-9600"}, "--baud takes a speed"},
        {{"--port", "ttyUSB0", "--baud=", "9600"}, "--baud takes a speed"},
        {{"--port", "ttyUSB0", "--period", "0"}, "--period takes milliseconds"},
        {{"--port", "ttyUSB0", "--period", "5ms"}, "from 10 ms to 1 h"},
        {{"--port", "ttyUSB0", "--period", "1s", "--period", "2s"}, "--period is given twice"},
        {{"--port", "ttyUSB0", "--parity", "e", "--parity", "o"}, "--parity is given twice"},
        {{"--list-profiles=all"}, "--list-profiles takes no value"},
        {{"--print-profile", "a", "--profile", "b"},
         "--print-profile a and --profile b name two profiles"},
    };
    for (const auto& row : rows) {
        const auto parsed = parseArgs(row.args);
        EXPECT_FALSE(parsed.options.has_value()) << row.says;
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

TEST(CliArgs, ListAndPrintProfiles) {
    // The value of --print-profile may be left out, so an option name behind it is read as the
    // next option: "--print-profile --profile scale" leaves the name empty and sets the profile.
    // The last row shows that a port on the same line does not turn the mode back into a run.
    const struct {
        std::vector<std::string> args;
        Options::Mode mode;
        const char* name;  // to print
        const char* profile;
    } rows[] = {
        {{"--list-profiles"}, Options::Mode::ListProfiles, "", ""},
        {{"--print-profile"}, Options::Mode::PrintProfile, "", ""},
        {{"--print-profile", "scale"}, Options::Mode::PrintProfile, "scale", ""},
        {{"--print-profile=scale.ini", "--baud", "19200"},
         Options::Mode::PrintProfile,
         "scale.ini",
         ""},
        {{"--print-profile", "--profile", "scale"}, Options::Mode::PrintProfile, "", "scale"},
        {{"--port", "ttyUSB0", "--print-profile"}, Options::Mode::PrintProfile, "", ""},
    };
    for (const auto& row : rows) {
        const auto parsed = parseArgs(row.args);
        // Has to be an ASSERT: the lines below dereference the options, and an EXPECT would go on
        // to do so with an empty optional.
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->mode, row.mode) << row.args.front();
        EXPECT_EQ(parsed.options->printProfileName, row.name) << row.args.front();
        EXPECT_EQ(parsed.options->profile, row.profile) << row.args.front();
    }
}

TEST(CliProfile, TheRunsProfileIsLoadedAndTheOverridesApplied) {
    harness::TempDir dir;
    const std::filesystem::path folder = dir.path() / "profiles";
    std::filesystem::create_directories(folder);
    // The profile is found by its file name without the extension, "quiet", while the name it
    // carries inside is "Quiet". The checks below use both, so a mix-up of the two shows.
    testsupport::writeFile(folder / "quiet.ini", testsupport::silenceProfileText());
    const std::vector<std::filesystem::path> folders = {folder};
    // Joins the two stages a real command line goes through, parsing and then loading the profile.
    // The parse result is dereferenced unchecked, so a line handed to this helper must be valid as
    // a command line; what may fail is only the loading.
    const auto profileOf = [&](const std::vector<std::string>& args, std::string* error) {
        return tolv::cli::runProfile(*parseArgs(args).options, folders, error);
    };

    std::string error;
    auto p = profileOf({"--port", "ttyUSB0"}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(*p, tolv::builtinProfile());

    p = profileOf({"--port", "ttyUSB0", "--profile", "quiet"}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->name, "Quiet");
    EXPECT_EQ(p->line.speed, 9600);
    EXPECT_EQ(p->line.parity, tolv::Parity::None);
    EXPECT_EQ(p->periodMs, 500);

    // 51 ms is the shortest period this profile accepts, since 50 ms of silence end a reply in it
    // and the period must be longer than that. The table of failures below tries exactly 50, so
    // the two cases together hold the limit from both sides.
    p = profileOf({"--port", "ttyUSB0", "--profile", "quiet", "--baud", "19200", "--parity", "E",
                   "--period", "51"},
                  &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->line.speed, 19200);
    EXPECT_EQ(p->line.parity, tolv::Parity::Even);
    EXPECT_EQ(p->periodMs, 51);
    EXPECT_EQ(p->steps, tolv::builtinProfile().steps);  // the rest as the file has it

    // --print-profile's NAME is the profile to print; the overrides apply to it as to a run.
    p = profileOf({"--print-profile", "quiet", "--period", "1s"}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->name, "Quiet");
    EXPECT_EQ(p->periodMs, 1000);
    p = profileOf({"--print-profile", "--baud", "1200"}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->name, tolv::builtinProfile().name);
    EXPECT_EQ(p->line.speed, 1200);

    // These messages are compared whole, unlike the parser's. A bare name is looked up in the
    // folders, and the message lists where it looked. A path is taken as the file itself, so its
    // message names that file and no folder.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } failing[] = {
        {{"--port", "ttyUSB0", "--profile", "loud"},
         "no profile named \"loud\" in: " + folder.string()},
        {{"--print-profile", "loud"}, "no profile named \"loud\" in: " + folder.string()},
        {{"--port", "ttyUSB0", "--profile", "quiet", "--period", "50"},
         "--period 50ms is not longer than the 50 ms of silence that end a reply of the "
         "profile"},
        {{"--port", "ttyUSB0", "--profile", (dir.path() / "none.ini").string()},
         (dir.path() / "none.ini").string() + ": no such file"},
    };
    for (const auto& row : failing) {
        // Cleared for each row, so that a message left over from the row before cannot satisfy the
        // comparison.
        error.clear();
        EXPECT_FALSE(profileOf(row.args, &error)) << row.error;
        EXPECT_EQ(error, row.error);
    }
}

TEST(CliProfile, TheListHasTheBuiltInFirstThenEachFileOrItsError) {
    // Two found files, one readable and one with an error. The list gives a line to each, the name
    // and the path parted by a tab; the broken one continues with the line number and the message,
    // in the "file:line: text" form. A broken profile is therefore listed and not dropped. The
    // built-in one leads the list even when nothing was found.
    const std::vector<tolv::FoundProfile> found = {
        {"quiet", "/p/quiet.ini", std::nullopt},
        {"scale", "/p/scale.ini", tolv::ProfileError{"/p/scale.ini", 9, "Parity=Mark: ..."}},
    };
    EXPECT_EQ(tolv::cli::profileList(found),
              "builtin\t(built-in)\n"
              "quiet\t/p/quiet.ini\n"
              "scale\t/p/scale.ini:9: Parity=Mark: ...\n");
    EXPECT_EQ(tolv::cli::profileList({}), "builtin\t(built-in)\n");

    // Names come from file names: a control byte in one reaches the terminal escaped.
    EXPECT_EQ(tolv::cli::profileList(
                  {{"a\x1b[2J\nb", "/p/a\x1b[2J\nb.ini", std::nullopt},
                   {"c\rd", "/p/c\rd.ini", tolv::ProfileError{"/p/c\rd.ini", 1, "bad"}}}),
              "builtin\t(built-in)\n"
              "a<ESC>[2J<LF>b\t/p/a<ESC>[2J<LF>b.ini\n"
              "c<CR>d\t/p/c<CR>d.ini:1: bad\n");
}

// ---------------------------------------------------------------------------------------------
// Criteria, reports, progress lines and retention on the command line

TEST(CliArgs, CriteriaJunitAndProgress) {
    const Options o = *parseArgs({"--port", "ttyUSB0", "--max-wrong", "0", "--max-timeouts=12",
                                  "--max-error-rate", "0.5", "--stop-on-error", "--junit",
                                  "report.xml", "--progress", "10s", "--timeline", "run.csv"})
                           .options;
    // A limit of 0 is a limit that is set, and must not be confused with one that is absent:
    // comparing an empty optional with 0 gives false, so this line fails if the parser treats zero
    // as no limit.
    EXPECT_EQ(o.limits.maxWrong, 0);
    EXPECT_EQ(o.limits.maxTimeOuts, 12);
    EXPECT_EQ(o.limits.maxErrorRate, 0.5);
    EXPECT_TRUE(o.limits.stopOnError);
    EXPECT_EQ(o.junitFile, "report.xml");
    EXPECT_EQ(o.progress, 10s);
    EXPECT_EQ(o.timelineFile, "run.csv");

    const Options plain = *parseArgs({"--port", "ttyUSB0"}).options;
    // Each of the first three terms asks whether the optional holds a value, not whether the value
    // is nonzero, so a default of 0 slipped in by the parser would be caught here.
    EXPECT_FALSE(plain.limits.maxWrong || plain.limits.maxTimeOuts || plain.limits.maxErrorRate ||
                 plain.limits.stopOnError);
    EXPECT_EQ(plain.junitFile, "");
    EXPECT_EQ(plain.timelineFile, "");
    EXPECT_EQ(plain.progress, 0ms);
    EXPECT_TRUE(plain.reconnect);
    EXPECT_FALSE(plain.limits.maxOutage);

    const Options outage =
        *parseArgs({"--port", "ttyUSB0", "--no-reconnect", "--max-outage", "90s"}).options;
    EXPECT_FALSE(outage.reconnect);
    EXPECT_EQ(outage.limits.maxOutage, 90s);
    EXPECT_EQ(parseArgs({"--port", "ttyUSB0", "--max-outage=5m"}).options->limits.maxOutage, 5min);

    // "-1" is taken as the value of --max-wrong and then refused for its range, so the user reads
    // what is allowed and not that a value is missing. Zero is valid for that count but not for
    // --max-outage, whose row with "0s" must fail. "0,5" stands for a decimal comma, which is not
    // read as a point.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--max-wrong", "3"}, "--port is missing"},
        {{"--port", "ttyUSB0", "--max-wrong"}, "--max-wrong needs a value"},
        {{"--port", "ttyUSB0", "--max-wrong", "-1"}, "--max-wrong takes a whole number from 0 up"},
        {{"--port", "ttyUSB0", "--max-wrong=-1"}, "--max-wrong takes a whole number from 0 up"},
        {{"--port", "ttyUSB0", "--max-timeouts", "x"}, "--max-timeouts takes a whole number"},
        {{"--port", "ttyUSB0", "--max-timeouts", "1", "--max-timeouts", "1"},
         "--max-timeouts is given twice"},
        {{"--port", "ttyUSB0", "--max-error-rate", "101"}, "--max-error-rate takes a percentage"},
        {{"--port", "ttyUSB0", "--max-error-rate", "0,5"}, "--max-error-rate takes a percentage"},
        {{"--port", "ttyUSB0", "--stop-on-error=1"}, "--stop-on-error takes no value"},
        {{"--port", "ttyUSB0", "--junit="}, "--junit needs a file name"},
        {{"--port", "ttyUSB0", "--timeline="}, "--timeline needs a file name"},
        {{"--port", "ttyUSB0", "--timeline", "a", "--timeline", "b"}, "--timeline is given twice"},
        {{"--port", "ttyUSB0", "--progress", "10"}, "--progress takes"},
        {{"--port", "ttyUSB0", "--progress", "25h"}, "up to 24h"},
        {{"--port", "ttyUSB0", "--max-outage", "30"}, "--max-outage takes a whole number"},
        {{"--port", "ttyUSB0", "--max-outage", "0s"}, "--max-outage takes a whole number"},
        {{"--port", "ttyUSB0", "--no-reconnect=1"}, "--no-reconnect takes no value"},
    };
    for (const auto& row : rows) {
        const auto parsed = parseArgs(row.args);
        EXPECT_FALSE(parsed.options.has_value()) << row.says;
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

// The two limits of the session files' retention: each replaces its default alone, and takes
// the forms the window's settings take.
TEST(CliArgs, RetentionLimits) {
    // The expected values of untouched limits come from a default-constructed object, so a change
    // of the defaults does not break this test. The suffixes are powers of two: 500M is 500 << 20,
    // or 524288000 bytes, and a number without one counts bytes. The widening to 64 bits comes
    // before the shift because 2 << 30 is too large for a 32-bit int.
    const tolv::SessionRetention defaults;
    const struct {
        std::vector<std::string> args;
        std::chrono::seconds maxAge;
        std::uint64_t maxBytes;
    } rows[] = {
        {{"--port", "ttyUSB0"}, defaults.maxAge, defaults.maxBytes},
        {{"--port", "ttyUSB0", "--keep-days", "90"}, 90 * 24h, defaults.maxBytes},
        {{"--port", "ttyUSB0", "--keep-days=1"}, 24h, defaults.maxBytes},
        {{"--port", "ttyUSB0", "--keep-size", "500M"}, defaults.maxAge, std::uint64_t{500} << 20},
        {{"--port", "ttyUSB0", "--keep-size=4096"}, defaults.maxAge, 4096},
        {{"--keep-size", "2G", "--keep-days", "7", "--port", "ttyUSB0"},
         7 * 24h,
         std::uint64_t{2} << 30},
    };
    for (const auto& row : rows) {
        const auto parsed = parseArgs(row.args);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        EXPECT_EQ(parsed.options->keep.maxAge, row.maxAge) << row.args.back();
        EXPECT_EQ(parsed.options->keep.maxBytes, row.maxBytes) << row.args.back();
        // Neither option may touch this third value, so it is compared with its default in each
        // row.
        EXPECT_EQ(parsed.options->keep.maxRunless, defaults.maxRunless);
    }

    // 36600 days is the highest age, so 36601 is the first one refused. Size suffixes are upper
    // case only, and "2g" must be quoted back in the message so that the user sees what was not
    // understood.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } errors[] = {
        {{"--keep-days", "3"}, "--port is missing"},
        {{"--port", "ttyUSB0", "--keep-days"}, "--keep-days needs a value"},
        {{"--port", "ttyUSB0", "--keep-days", "0"}, "--keep-days takes a whole number of days"},
        {{"--port", "ttyUSB0", "--keep-days", "7d"}, "--keep-days takes a whole number of days"},
        {{"--port", "ttyUSB0", "--keep-days=-1"}, "--keep-days takes a whole number of days"},
        {{"--port", "ttyUSB0", "--keep-days", "36601"}, "from 1 to 36600"},
        {{"--port", "ttyUSB0", "--keep-days", "1", "--keep-days", "2"},
         "--keep-days is given twice"},
        {{"--port", "ttyUSB0", "--keep-size"}, "--keep-size needs a value"},
        {{"--port", "ttyUSB0", "--keep-size", "0"}, "--keep-size takes a whole number"},
        {{"--port", "ttyUSB0", "--keep-size", "1.5G"}, "--keep-size takes a whole number"},
        {{"--port", "ttyUSB0", "--keep-size", "2g"}, "not \"2g\""},
        {{"--port", "ttyUSB0", "--keep-size", "1T"}, "--keep-size takes a whole number"},
        {{"--port", "ttyUSB0", "--keep-size=1G", "--keep-size=2G"}, "--keep-size is given twice"},
    };
    for (const auto& row : errors) {
        const auto parsed = parseArgs(row.args);
        EXPECT_FALSE(parsed.options.has_value()) << row.says;
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

TEST(CliArgs, Percentages) {
    // A point needs digits on both sides, so ".5" and "5." fail. Signs, exponents, "nan" and "inf"
    // are texts that the C library's strtod would take and this parser must not. The limit is
    // inclusive: "100.0" passes and "100.01" does not. Three decimals are the most, so "0.125" is
    // read and "0.1255" refused, not rounded.
    const struct {
        const char* text;
        std::optional<double> value;
    } rows[] = {
        {"0", 0.0},
        {"2", 2.0},
        {"0.5", 0.5},
        {"12.25", 12.25},
        {"100", 100.0},
        {"100.0", 100.0},
        {"100.01", {}},
        {"", {}},
        {".5", {}},
        {"5.", {}},
        {"-1", {}},
        {"+1", {}},
        {"1e1", {}},
        {"0,5", {}},
        {"1.2.3", {}},
        {"nan", {}},
        {"inf", {}},
        {"5 ", {}},
        // As many decimals as the window's Criteria dialog shows, no more.
        {"0.125", 0.125},
        {"99.999", 99.999},
        {"0.1255", {}},
        {"0.0001", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::parsePercent(row.text), row.value) << row.text;
}

// ---------------------------------------------------------------------------------------------
// --help and the manual page

// What --help shows of an option: its line ("  --cycles N  end after ...") with the value it
// names, bracketed when it may be left out.
struct HelpedOption {
    std::string name;
    std::string value;  // "N", "[NAME]"; empty for none
};

std::vector<HelpedOption> helpedOptions(const std::string& help) {
    std::vector<HelpedOption> out;
    // Matches exactly two blanks, the long name, then at most one blank with a value behind it. In
    // "  --cycles N  end" the value is "N". In "  --json  one" the second blank after the name
    // cannot begin a value, so that group stays unmatched and m[3] converts to an empty string. An
    // option listed in any other layout is not found here, and the test below then reports its
    // name as having no line.
    static const std::regex line(R"(^  (--[a-z-]+)( ([^ ]+))?( |$))");
    std::istringstream in(help);
    for (std::string text; std::getline(in, text);) {
        if (std::smatch m; std::regex_search(text, m, line))
            out.push_back({m[1], m[3]});
    }
    return out;
}

// Takes the help text as the specification and holds the parser to it. The options read from the
// help are each tried with a sample value, then in the form that must fail or may be shortened,
// depending on how the help shows the value: none, in brackets, or plain. An option changed in
// only one of the two places therefore shows up.
TEST(CliHelp, EveryOptionTheHelpNamesParsesAsTheHelpShowsIt) {
    // A value for each option; an option added to the help without one here fails the test.
    const std::map<std::string, std::string> samples = {
        {"--port", "ttyUSB1"},
        {"--force", ""},
        {"--list", ""},
        {"--profile", "scale"},
        {"--baud", "19200"},
        {"--parity", "odd"},
        {"--period", "250ms"},
        {"--list-profiles", ""},
        {"--print-profile", "scale"},
        {"--cycles", "3"},
        {"--duration", "90s"},
        {"--json", ""},
        {"--raw", ""},
        {"--log", "run.log"},
        {"--junit", "run.xml"},
        {"--timeline", "run.csv"},
        {"--report", "run.html"},
        {"--progress", "10s"},
        {"--no-reconnect", ""},
        {"--keep-days", "7"},
        {"--keep-size", "500M"},
        {"--help", ""},
        {"--version", ""},
        {"--max-wrong", "2"},
        {"--max-timeouts", "1"},
        {"--max-error-rate", "0.5"},
        {"--max-outage", "30s"},
        {"--stop-on-error", ""},
    };
    for (const System system : {System::Posix, System::Windows}) {
        const std::string help = tolv::cli::usage(system);
        const std::vector<HelpedOption> helped = helpedOptions(help);
        // Every "--word" of the text is an option with a line of its own.
        std::set<std::string> lined;
        // insert() reports whether the name was new, so this one pass collects the names and finds
        // duplicates.
        for (const HelpedOption& option : helped)
            EXPECT_TRUE(lined.insert(option.name).second) << option.name << " listed twice";
        // Looks through the prose as well as the option lines. A description that mentions a
        // misspelled or removed option fails here, because such a name has no line of its own in
        // the set.
        static const std::regex word("--[a-z][a-z-]*");
        for (std::sregex_iterator it(help.begin(), help.end(), word), end; it != end; ++it)
            EXPECT_TRUE(lined.count(it->str())) << it->str() << " named without a line";

        for (const HelpedOption& option : helped) {
            const auto sample = samples.find(option.name);
            ASSERT_NE(sample, samples.end()) << "no sample value for " << option.name;
            // A port goes ahead of each option, since many of them are refused without one. The
            // sample for --port itself is "ttyUSB1", a different name, as the same one again would
            // be refused as given twice.
            const std::vector<std::string> port = {"--port", "ttyUSB0"};
            std::vector<std::string> args = port;
            args.push_back(option.name);
            // Works on a copy of args, so each call starts from the same port and option and adds
            // only its own extra arguments.
            const auto parsed = [&](std::vector<std::string> extra) {
                std::vector<std::string> line = args;
                line.insert(line.end(), extra.begin(), extra.end());
                return parseArgs(line);
            };
            const tolv::cli::Parsed given =
                sample->second.empty() ? parsed({}) : parsed({sample->second});
            EXPECT_TRUE(given.options) << option.name << ": " << given.error;
            if (option.value.empty()) {
                // --help wins over whatever comes with it.
                if (option.name != "--help") {
                    EXPECT_EQ(parseArgs({"--port", "ttyUSB0", option.name + "=x"}).error,
                              option.name + " takes no value");
                }
            } else if (option.value.front() == '[') {
                EXPECT_TRUE(parsed({}).options) << option.name << " without its value";
            } else {
                EXPECT_EQ(parsed({}).error, option.name + " needs a value");
            }
        }
    }
}

// The system is a parameter of usage(), so both texts are tested on whichever system the test
// runs. The unwanted words matter as much as the wanted ones: "SIG" catches any signal name in the
// Windows text. The blank after "--port NAME " keeps that entry from matching the longer
// "NAME|PATH" form.
TEST(CliHelp, EachSystemsHelpNamesItsOwnPortsStopsAndFolders) {
    const struct {
        System system;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    } rows[] = {
        {System::Posix,
         {"--port NAME|PATH", "/dev/serial/by-id", "SIGTERM", "--force", "$XDG_CONFIG_HOME"},
         {"COM12", "Ctrl+Break", "%LOCALAPPDATA%"}},
        // A Windows user has no /dev and sends no signals.
        {System::Windows,
         {"--port NAME ", "COM12", R"(\\.\COM3)", "Ctrl+Break", "tolvaroch-cli.exe",
          R"(%LOCALAPPDATA%\tolvaroch\profiles)"},
         {"/dev", "SIG", "--force", "NAME|PATH"}},
    };
    for (const auto& row : rows) {
        const std::string help = tolv::cli::usage(row.system);
        for (const std::string& text : row.has)
            EXPECT_NE(help.find(text), std::string::npos) << text;
        for (const std::string& text : row.hasNot)
            EXPECT_EQ(help.find(text), std::string::npos) << text;
    }
}

// What a command prints (standard error with it) and whether it ended well.
std::pair<std::string, bool> commandOutput(const std::string& command) {
    std::string out;
    // The command runs through the shell, so a file name inside it has to be quoted by the caller.
    // The redirection is added at the end and so covers the last command of the line.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", false};
    char buffer[4096];
    // Reads up to the end of the output before pclose() is called, so the command is not cut off
    // while it still has something to write. pclose() returns the command's wait status, which is
    // 0 only for a normal exit with code 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return {out, ::pclose(pipe) == 0};
}

// Goes from the cheap check to the thorough one. The page made by the build must equal what
// manPage() returns now, so a page left over from an older option table fails first. Then each
// option must be an item of the page's source, and last groff has to read the page without
// complaint and show every option in its output.
TEST(CliManPage, TheBuiltPageIsTheTablesAndGroffShowsEveryOption) {
    const std::string file = TOLVAROCH_CLI_MANPAGE;
    const std::string page = testsupport::readFile(file);
    EXPECT_EQ(page, tolv::cli::manPage());
    // rfind() with position 0 can match only at the very start, so this tests for a prefix without
    // searching the page.
    ASSERT_EQ(page.rfind(".TH TOLVAROCH\\-CLI 1 ", 0), 0u) << page.substr(0, 80);
    std::vector<std::string> names;
    for (const tolv::cli::OptionRow& row : tolv::cli::optionTable()) {
        // `only` is set for a row that belongs to one system; rows of another system are left out,
        // both here and in the check of the rendered text, which uses the names collected below.
        if (row.only && *row.only != tolv::kThisSystem)
            continue;
        names.push_back(row.name);
        // An item of its own, the hyphens as groff's minus signs.
        const std::string item = ".TP\n\\fB" + std::regex_replace(row.name, std::regex("-"), "\\-");
        // For an option called --raw the text searched for is ".TP", a line break and
        // "\fB\-\-raw".
        EXPECT_NE(page.find(item), std::string::npos) << item;
    }
    // Comes after the checks that need no groff, so those still count on a machine without it. The
    // skip leaves the test at once.
    if (std::system("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no groff to read the page with";
    // Every warning on: a macro or escape the reader does not know shows here.
    const auto [warnings, checked] = commandOutput("groff -man -ww -z '" + file + "'");
    // The -z option suppresses the formatted page, so anything left in the output is a warning or
    // an error. Both conditions are needed, because groff may warn and still exit with 0.
    EXPECT_TRUE(checked);
    EXPECT_EQ(warnings, "");
    // Rendered as man shows it, without bold or underlining.
    const auto [text, rendered] = commandOutput("groff -man -Tascii -P-c -P-b -P-u '" + file + "'");
    ASSERT_TRUE(rendered) << text;
    // Searches for the names with plain hyphens, while the source has them as "\-". That holds
    // because the page was rendered for an ASCII device, where groff's minus sign comes out as an
    // ordinary "-".
    for (const std::string& name : names)
        EXPECT_NE(text.find(name), std::string::npos) << name;
    for (const char* heading : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "SEVERAL PORTS"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
}

}  // namespace
