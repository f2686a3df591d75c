// --help and the manual page, both made of the option table.
#include <cstddef>
#include <string>

#include "cli/options.h"
#include "settings/version.h"

namespace tolv::cli {

namespace {

using Group = OptionRow::Group;

// A row without `only` is listed on both systems; one with it appears on that system alone.
bool listed(const OptionRow& row, System system) {
    return !row.only || *row.only == system;
}

// The text of --help around its options, each part ending in a line end.
struct UsageTexts {
    // Begins with "Usage: " and indents its further lines by at least those seven columns;
    // manPage() cuts both away.
    std::string synopsis;
    std::string intro;
    // Begins with "Criteria: ", which manPage() drops by length without looking, so new wording
    // must keep that start.
    std::string criteria;     // before the criteria
    std::string criteriaEnd;  // after them
    // This and the three texts below open with a short heading and ": ", the form section()
    // recognises and removes for the manual page.
    std::string output;
    std::string exitStatus;
    std::string profiles;
    std::string severalPorts;
};

// Both usage() and manPage() draw on these texts, so they are plain text: groff escapes put here
// would show up in --help and be escaped again by roff(). The system picks the value shown for
// --port, the folder paths, the wording for a stopped run and whether --force is listed.
UsageTexts usageTexts(System system) {
    const bool windows = system == System::Windows;
    UsageTexts texts;
    // The result is dereferenced at once, so the option table must keep its --port row.
    texts.synopsis = std::string("Usage: tolvaroch-cli --port ") +
                     findOption("--port")->argument.on(system) +
                     R"( [--port ...] [--cycles N] [--duration TIME] [--json | --raw]
                     [--log FILE] [--junit FILE] [--timeline FILE] [--report FILE]
                     [--progress TIME]
                     [--max-wrong N] [--max-timeouts N] [--max-error-rate P] [--stop-on-error]
                     [--no-reconnect] [--max-outage TIME] [--keep-days N] [--keep-size SIZE]
                     [--profile FILE|NAME] [--baud N] [--parity P] [--period TIME])" +
                     (windows ? "" : " [--force]") + R"(
       tolvaroch-cli --list | --list-profiles | --help | --version
       tolvaroch-cli --print-profile [NAME] [--profile FILE|NAME] [--baud N] [--parity P]
                     [--period TIME]
)";
    texts.intro =
        R"(Polls the device on a serial line every 500 ms with the three request frames (or as a device
profile describes it), compares every reply byte for byte and reports wrong replies and
time-outs, as the Tolvaroch window does.
)";
    texts.criteria =
        R"(Criteria: with none given, a run passes when every reply was right and on time and the port
was never lost. Given, each limit replaces that rule for its kind of error:
)";
    texts.criteriaEnd =
        std::string(
            R"(Whatever the limits, no run is a pass without one complete cycle of right replies, when the
port refused the line settings, when its port was lost (and, reconnecting, not back by the
end), or when )") +
        (windows ? "Ctrl+C stopped the run" : "a signal stopped the run") + R"(
before the end --cycles or --duration set. The summary names the criteria that failed.
)";
    texts.output =
        R"(Output: one log entry a line, oldest first ("HH:mm:ss message"), then a summary of the run.
)";
    texts.exitStatus =
        R"(Exit status: 0 pass; 1 fail; 2 usage error; 3 the port could not be opened, or was lost during
the run (the reason on standard error, or in the log); 4 a pass, but the --log, --junit,
--timeline or --report file does not hold all of the output.
)";
    texts.profiles =
        std::string(
            R"(Device profiles: a NAME given to --profile or --print-profile is the file NAME.ini in
)") +
        (windows ? R"(the folder profiles beside tolvaroch-cli.exe, then
%LOCALAPPDATA%\tolvaroch\profiles)"
                 : R"(the folder profiles beside tolvaroch-cli, then
$XDG_CONFIG_HOME/tolvaroch/profiles (~/.config/tolvaroch/profiles))") +
        R"(;
the first folder that has it wins. "builtin" is the built-in profile. A value with a folder
separator, ending in .ini, or naming an existing file is read as that file.
)";
    texts.severalPorts =
        R"(Several ports: each is polled by a session of its own, with its own session file, summary,
verdict and exit status; a port that cannot be opened leaves the others running. Every output
line begins with its port ("ttyUSB0: HH:mm:ss message"; with --json each object has a "port"
field first); after the ports' summaries one line sums them up, as in --- all ports: exit
status 1 (ttyUSB0 0, ttyUSB1 1), or with --json {"all_ports":{...}}. --log takes all of the
output as printed; --junit writes one test suite per port into the one file; --timeline and
--report write a file per port, the port's name before the extension (run.csv: run-ttyUSB0.csv
and so on). The exit status is the worst of the ports': 3, then 1, then 4, then 0 (a port that could not
be tested before a device that failed, before a pass whose files are incomplete).
)";
    return texts;
}

// The options of `group` as --help lists them: the name and its value, the help from `column`
// on (on a line of its own when the name leaves no two spaces), its further lines indented.
std::string optionLines(System system, Group group, std::size_t column) {
    std::string text;
    for (const OptionRow& row : optionTable()) {
        if (row.group != group || !listed(row, system))
            continue;
        // With column 20, a head of 12 characters gets 8 spaces and its help on the same line. A
        // head of 18 still fits with two spaces; one of 19 sends the help to the next line,
        // indented by 20.
        std::string head = std::string("  ") + row.name;
        if (const std::string argument = row.argument.on(system); !argument.empty())
            head += " " + argument;
        text += head;
        if (head.size() + 2 <= column)
            text += std::string(column - head.size(), ' ');
        else
            text += "\n" + std::string(column, ' ');
        const std::string help = row.help.on(system);
        // A blank line in the help becomes a plain line break: the first line end is copied with
        // its indent and the one right after it is skipped. The test of i > 0 keeps help[i - 1]
        // inside the string.
        for (std::size_t i = 0; i < help.size(); ++i) {
            if (help[i] == '\n' && i > 0 && help[i - 1] == '\n')
                continue;  // a paragraph of the manual page
            text += help[i];
            if (help[i] == '\n')
                text += std::string(column, ' ');
        }
        text += "\n";
    }
    return text;
}

// `text` for groff: backslashes and a line's leading dot or quote kept as text, the hyphens
// of options as minus signs (so that they can be searched for and copied). An empty line
// begins a paragraph.
std::string roff(const std::string& text) {
    // For example, "a\n\n.b" becomes "a\n.PP\n\&.b\n". This has to run on plain text before any
    // macros are joined to it, since it would escape their backslashes and leading dots too.
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // groff takes a line that starts with a dot or an apostrophe as a request and would not
        // print it; the zero-width \& in front prevents that.
        if (lineStart && (ch == '.' || ch == '\''))
            out += "\\&";
        // Set before the branches, so it is still true after a paragraph break has skipped the
        // second line end, and a dot opening the new paragraph gets escaped.
        lineStart = ch == '\n';
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else if (ch == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\n.PP\n";
            ++i;
        } else
            out += ch;
    }
    // Callers append macros such as .fi directly, and those work only at the start of a line.
    // Empty text stays empty.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// A part of the help under a heading of the manual page, without the help's own "Heading: ".
std::string section(const char* heading, const std::string& text) {
    // The heading counts only if its colon lies on the first line and before position 20, so that
    // a later ": " in running text is not taken for one. "Exit status: 0 pass" has its colon at 11
    // and is cut from 13 on; the intro has none and is kept whole.
    const std::size_t colon = text.find(": ");
    const bool named = colon != std::string::npos && colon < 20 && text.find('\n') > colon;
    return std::string(".SH ") + heading + "\n" + roff(named ? text.substr(colon + 2) : text);
}

// Each option becomes a .TP item: the tag line holds the name in bold and the value in italics,
// and the help follows as the indented body.
std::string optionItems(System system, Group group) {
    std::string text;
    for (const OptionRow& row : optionTable()) {
        if (row.group != group || !listed(row, system))
            continue;
        text += ".TP\n\\fB" + roff(row.name);
        // Without this the closing \fR and the value would fall onto the next line, outside the
        // tag. It relies on the name not being empty, as roff() adds no line end to empty text.
        text.pop_back();  // the line end roff() added
        text += "\\fR";
        // The value loses roff()'s line end for the same reason, here by taking one character
        // less.
        if (const std::string argument = row.argument.on(system); !argument.empty())
            text += " \\fI" + roff(argument).substr(0, roff(argument).size() - 1) + "\\fR";
        text += "\n";
        // .PP would return to the left margin in the middle of an item, whereas .IP keeps the
        // indent. The 5 is the length of "\n.PP\n".
        std::string help = roff(row.help.on(system));
        // Paragraphs inside an item stay indented with it.
        for (std::size_t at; (at = help.find("\n.PP\n")) != std::string::npos;)
            help.replace(at, 5, "\n.IP\n");
        text += help;
    }
    return text;
}

}  // namespace

std::string manPage(System system) {
    const UsageTexts texts = usageTexts(system);
    // Without "Usage: ", its lines moved left as far.
    std::string synopsis = texts.synopsis.substr(std::string("Usage: ").size());
    // Erases seven spaces but keeps the line end, then steps past it. Without that step a line
    // indented by 21 would match again and lose all its indent instead of keeping 14, which lines
    // it up under the first option.
    for (std::size_t at = 0; (at = synopsis.find("\n       ", at)) != std::string::npos; ++at)
        synopsis.erase(at + 1, 7);
    // The macros are written raw and only the texts go through roff(). Every piece has to end in a
    // line end so that the next macro starts a line. .nf and .fi keep the synopsis's own line
    // breaks, which filling would otherwise join.
    return std::string(".TH TOLVAROCH\\-CLI 1 \"\" \"tolvaroch-cli ") + std::string(kVersion) +
           "\" \"User Commands\"\n"
           ".nh\n"  // an option's name broken at its hyphen could not be copied
           ".SH NAME\n"
           "tolvaroch\\-cli \\- poll a device on a serial line and check its replies\n"
           ".SH SYNOPSIS\n.nf\n" +
           roff(synopsis) + ".fi\n" + section("DESCRIPTION", texts.intro) + ".SH OPTIONS\n" +
           optionItems(system, Group::General) + ".SS Criteria\n" +
           roff(texts.criteria.substr(std::string("Criteria: ").size())) +
           optionItems(system, Group::Criteria) + ".PP\n" + roff(texts.criteriaEnd) +
           section("OUTPUT", texts.output) + section("EXIT STATUS", texts.exitStatus) +
           section("DEVICE PROFILES", texts.profiles) +
           section("SEVERAL PORTS", texts.severalPorts);
}

// The parts carry their own line ends, so each "\n" here adds a blank line. The criteria get a
// wider column, 22 instead of 20, and their closing text follows the last option without a gap.
std::string usage(System system) {
    const UsageTexts texts = usageTexts(system);
    return texts.synopsis + "\n" + texts.intro + "\n" + optionLines(system, Group::General, 20) +
           "\n" + texts.criteria + optionLines(system, Group::Criteria, 22) + texts.criteriaEnd +
           "\n" + texts.output + texts.exitStatus + "\n" + texts.profiles + "\n" +
           texts.severalPorts;
}

}  // namespace tolv::cli
