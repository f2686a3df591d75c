/*
 * Turns the simulator's argument list into a CommandLine and builds the help text, both from one
 * table of options. The parser looks each name up in that table and hands the value to the row's
 * setter, which checks and stores it and returns an empty string, or the reason why not. Checks
 * between two options, or between a step number and the profile, wait until the whole line is
 * read, so such options may come in any order. The first problem ends the parse with its message
 * in `error`.
 */
#include "tools/devsim/args.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <set>

#include "common/optionreader.h"
#include "poll/profiletext.h"

namespace devsim {

namespace {

// The whole text must be the number: from_chars skips no blanks and accepts no leading plus, and
// the test against `end` turns down a tail as in "600ms". A value too large for long long comes
// back as an error code, so it is refused like one outside the range.
std::optional<long long> parseNumber(const std::string& text, long long min, long long max) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

// The profile in the file at `path`, or nothing with the reason in `error`.
std::optional<tolv::DeviceProfile> readProfile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--profile: cannot read '" + path + "'";
        return std::nullopt;
    }
    std::string text;
    // One byte more than the limit is asked for, so a file of exactly the limit passes and a
    // larger one shows itself by filling the extra byte, without being read to its end.
    text.resize(tolv::kMaxProfileFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets only the end and fail bits, which is the normal case
    // here; the bad bit alone means that reading itself failed.
    if (in.bad()) {
        error = "--profile: cannot read '" + path + "'";
        return std::nullopt;
    }
    // Cut back to what was really read, or the parser would see the buffer's padding of NUL bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > tolv::kMaxProfileFileSize) {
        error = "--profile: '" + path + "' is larger than " +
                std::to_string(tolv::kMaxProfileFileSize) + " bytes, no profile";
        return std::nullopt;
    }
    tolv::ProfileParse parse = tolv::parseProfile(text, path);
    // On success `error` stays as it was, empty in the --profile setter, which returns it as its
    // own result.
    if (!parse.profile)
        error = parse.error.message();
    return std::move(parse.profile);
}

// A number of `option` from `min` to `max` into `target`; why not, or empty.
template <typename T>
std::string number(const char* option, const std::string& text, long long min, long long max,
                   T& target) {
    const auto n = parseNumber(text, min, max);
    if (!n)
        return std::string(option) + ": '" + text + "' is not a number from " +
               std::to_string(min) + " to " + std::to_string(max);
    // Reached only after the range check, so the cast keeps the value as long as the caller's
    // bounds fit T. On failure `target` keeps what it held before.
    target = static_cast<T>(*n);
    return {};
}

// A step number of `option`, added to `steps`. Steps are checked against the profile once the
// whole line is read: --profile may come after them.
std::string step(const char* option, const std::string& text, std::set<int>& steps) {
    // The upper bound here is the most steps a profile may have, not the number in the one loaded.
    // A step given twice is stored once, since `steps` is a set.
    int n = 0;
    std::string error = number(option, text, 1, tolv::DeviceProfile::kMaxSteps, n);
    if (error.empty())
        steps.insert(n);
    return error;
}

// Splits at the first colon and needs a valid number on both sides, so "2000", "2000:" and "1:2:3"
// are all refused. FOR starts at 1, AT may be 0.
std::string unplug(CommandLine& cl, const std::string& text) {
    const std::size_t colon = text.find(':');
    // Without a colon, substr up to npos takes the whole text; `away` is then empty and the error
    // below follows.
    const auto at = parseNumber(text.substr(0, colon), 0, INT_MAX);
    const auto away =
        colon == std::string::npos ? std::nullopt : parseNumber(text.substr(colon + 1), 1, INT_MAX);
    if (!at || !away)
        return "--unplug takes AT:FOR in milliseconds (2000:1500), not '" + text + "'";
    const Unplug next{static_cast<int>(*at), static_cast<int>(*away)};
    // The sum is made in long long because both numbers may be as large as INT_MAX. After
    // 2000:1500 the device is back at 3500, so a next AT of 3500 is accepted and 3499 is not.
    // Comparing with the last entry alone is enough, as the list is already in order.
    if (!cl.unplugs.empty() &&
        static_cast<long long>(cl.unplugs.back().atMs) + cl.unplugs.back().awayMs > next.atMs)
        return "--unplug: '" + text + "' begins before the one before it has ended";
    cl.unplugs.push_back(next);
    return {};
}

// One option, declared once: the parser and the help are made of the table of them.
struct OptionRow {
    const char* name;       // "--delay"
    const char* shortName;  // "-v", or null
    const char* argument;   // "MS" as the help names the value; "" when it takes none
    const char* help;       // its lines after the first without the help's indent
    // Gives the value (empty for an option without one) to the command line; why not, or empty.
    std::string (*set)(CommandLine& cl, const std::string& value);
};

// The order of the rows is the order of the help, and some texts run on from one row to the next
// (--split into --gap, --flood into --flood-after), so those pairs must stay neighbours. A
// repeated option overwrites its earlier value, except where the setter adds to a set or to the
// list of unplugs.
const OptionRow kOptions[] = {
    {"--profile", nullptr, "FILE",
     R"(be the device of this profile file: answer the request of each step
1..N with the step's reply, every "<?>" in it filled with a digit that
changes from reply to reply. Requests are framed by their last byte when
all share it (and hold it nowhere else), otherwise each is recognised as
soon as the bytes received end with it, what came before counted as
unknown. NUL bytes are dropped unless a request holds one)",
     [](CommandLine& cl, const std::string& v) {
         std::string error;
         if (auto profile = readProfile(v, error))
             cl.options.profile = std::move(*profile);
         return error;
     }},
    {"--port", nullptr, "NAME",
     R"(serve a real serial port instead (a bare name means /dev/NAME), opened
raw at 9600 baud, 8 data bits, even parity, 1 stop bit (or the line of
the profile))",
     [](CommandLine& cl, const std::string& v) {
         if (v.empty())
             return std::string("--port needs a name");
         cl.port = v;
         return std::string();
     }},
    {"--link", nullptr, "PATH",
     R"(make PATH a symlink to the pty (replaced if it exists) and print PATH
instead of the pty's own path; removed at the end)",
     [](CommandLine& cl, const std::string& v) {
         if (v.empty())
             return std::string("--link needs a path");
         cl.link = v;
         return std::string();
     }},
    {"--unplug", nullptr, "AT:FOR",
     R"(AT milliseconds after the first request, unplug the device: the pty is closed
(the program sees a hang-up) and the link removed; FOR milliseconds
later a new pty is opened and the link points to it. May be repeated,
in time order. Needs --link. Counters are printed for each pty)",
     unplug},
    {"--silent", nullptr, "N",
     "send no reply to request N (1..3, 1..N with a profile); may be repeated",
     [](CommandLine& cl, const std::string& v) {
         return step("--silent", v, cl.options.silentSteps);
     }},
    {"--corrupt", nullptr, "N",
     R"(flip one bit in a data byte of reply N (offset 18, or the middle fixed
byte of a shorter profile reply); the reply still ends as it should
(CR LF); may be repeated)",
     [](CommandLine& cl, const std::string& v) {
         return step("--corrupt", v, cl.options.corruptSteps);
     }},
    {"--delay", nullptr, "MS", "wait MS milliseconds before every reply",
     [](CommandLine& cl, const std::string& v) {
         return number("--delay", v, 0, INT_MAX, cl.options.delayMs);
     }},
    {"--delay-step", nullptr, "N",
     R"(apply --delay only before reply N; may be repeated
(--delay-step 3 --delay 600: a late reply 3, after the next 500 ms tick))",
     [](CommandLine& cl, const std::string& v) {
         return step("--delay-step", v, cl.options.delaySteps);
     }},
    {"--split", nullptr, "K", "send each reply in K pieces (1..30) ...",
     [](CommandLine& cl, const std::string& v) {
         return number("--split", v, 1, 30, cl.options.splitPieces);
     }},
    {"--gap", nullptr, "MS", "... with MS milliseconds between two pieces (default 0)",
     [](CommandLine& cl, const std::string& v) {
         return number("--gap", v, 0, INT_MAX, cl.options.gapMs);
     }},
    {"--nuls", nullptr, "K", "insert K NUL bytes, spread over each reply",
     [](CommandLine& cl, const std::string& v) {
         return number("--nuls", v, 0, 1000, cl.options.nuls);
     }},
    {"--noise", nullptr, "",
     R"(send the garbage line "?noise?\r\n" before every reply (with a profile
whose replies end with another byte: "?noise?" and that byte))",
     [](CommandLine& cl, const std::string&) {
         // The same field as --noise-every writes: --noise equals --noise-every 1, and the later
         // of the two on the line counts.
         cl.options.noiseEvery = 1;
         return std::string();
     }},
    {"--noise-every", nullptr, "N", "send it before every Nth reply only",
     [](CommandLine& cl, const std::string& v) {
         // Starts at 1 because 0 stands for no noise, and the device takes a remainder by this
         // number.
         return number("--noise-every", v, 1, INT_MAX, cl.options.noiseEvery);
     }},
    {"--noise-step", nullptr, "N",
     R"(send noise only before replies of step N, --noise-every counting that
step's replies alone; may be repeated
(--noise-every 2 --noise-step 3: before every second reply 3))",
     [](CommandLine& cl, const std::string& v) {
         return step("--noise-step", v, cl.options.noiseSteps);
     }},
    {"--flood", nullptr, "BYTES",
     R"(send BYTES garbage bytes without any LF (or reply end byte), once,
right after ...)",
     [](CommandLine& cl, const std::string& v) {
         // The device builds the whole flood in memory before it sends it, so the upper limit
         // bounds that buffer too.
         return number("--flood", v, 0, 100'000'000, cl.options.floodBytes);
     }},
    {"--flood-after", nullptr, "N", "... N complete cycles (default 1)",
     [](CommandLine& cl, const std::string& v) {
         return number("--flood-after", v, 1, INT_MAX, cl.options.floodAfter);
     }},
    {"--pace", nullptr, "",
     R"(send at the line rate: one byte every 11 bit times at 9600 baud
(about 1.146 ms), or the bits of a byte at the profile's speed)",
     [](CommandLine& cl, const std::string&) {
         cl.options.pace = true;
         return std::string();
     }},
    {"--hangup-after", nullptr, "N",
     R"(after N complete cycles, hang up at the next request instead of
answering it: the pty (or port) is closed, like an unplugged adapter)",
     [](CommandLine& cl, const std::string& v) {
         // Read into a local first: `hangupAfter` is optional and 0 is a real value (hang up in
         // the first cycle), so it may be set only when the number was valid.
         int n = 0;
         std::string error = number("--hangup-after", v, 0, INT_MAX, n);
         if (error.empty())
             cl.options.hangupAfter = n;
         return error;
     }},
    {"--hangup-step", nullptr, "N",
     R"(hang up only at a request of step N, so the steps before it in that
cycle are still answered; may be repeated
(--hangup-after 2 --hangup-step 3: at request 3 of the third cycle))",
     [](CommandLine& cl, const std::string& v) {
         return step("--hangup-step", v, cl.options.hangupSteps);
     }},
    {"--verbose", "-v", "", R"(log requests and replies on stderr (bytes escaped: \r \n \xHH))",
     [](CommandLine& cl, const std::string&) {
         cl.verbose = true;
         return std::string();
     }},
    {"--help", "-h", "", "show this text",
     [](CommandLine& cl, const std::string&) {
         cl.help = true;
         return std::string();
     }},
};

const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptions) {
        // The null test must come before the comparison, since a std::string cannot be compared
        // with a null pointer.
        if (name == row.name || (row.shortName != nullptr && name == row.shortName))
            return &row;
    }
    return nullptr;
}

// The options as the help lists them: the names and value, the help from column 22 on.
std::string optionLines() {
    constexpr std::size_t kColumn = 22;
    std::string text;
    for (const OptionRow& row : kOptions) {
        std::string head = std::string("  ") + row.name;
        if (row.shortName != nullptr)
            head += std::string(", ") + row.shortName;
        if (*row.argument != '\0')
            head += std::string(" ") + row.argument;
        // The inner min keeps at least two spaces after a long head and keeps the subtraction from
        // going below zero. "  --delay MS" has 12 characters and gets 10 spaces; a head of 25
        // would get 2, and its help would start late.
        text += head + std::string(kColumn - std::min(kColumn - 2, head.size()), ' ');
        for (const char* ch = row.help; *ch != '\0'; ++ch) {
            text += *ch;
            if (*ch == '\n')
                text += std::string(kColumn, ' ');
        }
        text += "\n";
    }
    return text;
}

}  // namespace

// `error` is assigned after each option, so it is empty after a successful one, but with no
// arguments it is left untouched. Whether the parse worked is told by the returned optional.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string& error) {
    CommandLine cl;
    const Options& o = cl.options;
    tolv::OptionReader reader(args);
    while (reader.next()) {
        const std::string& name = reader.name();
        const OptionRow* row = findOption(name);
        if (row == nullptr) {
            error = "unknown argument '" + reader.argument() + "'";
            return std::nullopt;
        }
        std::string value;
        if (*row->argument == '\0') {
            // A flag written as "--verbose=x" is refused, so that a value is not silently lost.
            if (reader.hasInlineValue()) {
                error = name + " takes no value";
                return std::nullopt;
            }
        } else if (auto text = reader.value()) {
            value = std::move(*text);
        } else {
            error = name + " needs a value";
            return std::nullopt;
        }
        error = row->set(cl, value);
        if (!error.empty())
            return std::nullopt;
    }
    // Each unplug ends with a new pty whose path may differ; the link is what gives the program
    // one path to come back to.
    if (!cl.unplugs.empty() && !cl.link) {
        error = "--unplug needs --link PATH";
        return std::nullopt;
    }
    // Together with the check above this also rules out --unplug with --port.
    if (cl.link && cl.port) {
        error = "--link serves a pty, not --port";
        return std::nullopt;
    }
    // Tests the value, not whether --delay was given, so --delay 0 is refused here as well.
    if (!o.delaySteps.empty() && o.delayMs == 0) {
        error = "--delay-step needs --delay MS";
        return std::nullopt;
    }
    if (!o.noiseSteps.empty() && o.noiseEvery == 0) {
        error = "--noise-step needs --noise or --noise-every N";
        return std::nullopt;
    }
    // Tests presence, unlike the two checks above, because --hangup-after 0 is valid.
    if (!o.hangupSteps.empty() && !o.hangupAfter) {
        error = "--hangup-step needs --hangup-after N";
        return std::nullopt;
    }
    const int steps = static_cast<int>(o.profile.steps.size());
    const std::pair<const char*, const std::set<int>*> stepOptions[] = {
        {"--silent", &o.silentSteps},
        {"--corrupt", &o.corruptSteps},
        {"--delay-step", &o.delaySteps},
        {"--noise-step", &o.noiseSteps},
        {"--hangup-step", &o.hangupSteps}};
    for (const auto& [option, chosen] : stepOptions) {
        // The sets are sorted and step() lets nothing below 1 in, so looking at the largest is
        // enough. With a profile of 3 steps, --silent 2 --silent 5 fails and names step 5.
        if (!chosen->empty() && *chosen->rbegin() > steps) {
            error = std::string(option) + ": step " + std::to_string(*chosen->rbegin()) +
                    " is not one of the profile's steps 1 to " + std::to_string(steps);
            return std::nullopt;
        }
    }
    // --help does not stop the parse: it is only a flag in the result, so a mistake elsewhere on
    // the line still gives an error.
    return cl;
}

// Only the prose around the list is written here; a new row in the table appears in the help by
// itself.
std::string usageText(const std::string& program) {
    return "Usage: " + program + R"( [options]

Simulates the polled device: answers each request CMD1, CMD2, CMD3 (framed by LF, NUL bytes
dropped) with REPLY1, REPLY2, REPLY3. Any other line is counted and ignored. With --profile it is
the device of that profile instead.

By default a new pseudo-terminal is opened and its path printed on stdout as one line; point the
program at that path. Serves until SIGINT or SIGTERM, or until the port goes away.

)" + optionLines() +
           R"(
A cycle is complete when request 3 (the profile's last) has been handled (answered or left
silent on purpose).
All options combine. Exit codes: 0 after a signal or hang-up, 1 when the port fails, 2 for
bad arguments.
)";
}

}  // namespace devsim
