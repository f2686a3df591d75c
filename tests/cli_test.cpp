// tolvaroch-cli: its command line and output as plain functions, then the program itself run
// against the simulated device on a pseudo-terminal, for each exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/runner.h"
#include "common/escape.h"
#include "log/logtext.h"
#include "poll/frames.h"
#include "settings/version.h"
#include "support/app.h"
#include "support/child.h"
#include "support/portlock.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"

namespace {

using namespace std::chrono_literals;
using tolv::cli::Options;
using tolv::cli::parseArgs;

// ---------------------------------------------------------------------------------------------
// The command line

TEST(CliArgs, LinesThatRun) {
    // With neither limit given, cycles and duration stay 0, which means no limit: such a run goes
    // on until a signal ends it, as the SIGINT test below relies on.
    Options o = *parseArgs({"--port", "ttyUSB0"}).options;
    EXPECT_EQ(o.mode, Options::Mode::Run);
    EXPECT_EQ(o.port, "ttyUSB0");
    EXPECT_EQ(o.cycles, 0);
    EXPECT_EQ(o.duration, 0ms);
    EXPECT_FALSE(o.raw || o.json);

    // A value may follow as its own word or after an equals sign, and both spellings are mixed
    // here. A repeated --json is accepted, unlike a repeated option that takes a value, which the
    // table below expects to be refused.
    o = *parseArgs({"--port=/dev/serial/by-id/usb-FTDI-if00", "--cycles", "20", "--duration=8h",
                    "--json", "--json", "--log", "run.log"})
             .options;
    EXPECT_EQ(o.port, "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(o.cycles, 20);
    EXPECT_EQ(o.duration, 8h);
    EXPECT_TRUE(o.json && !o.raw);
    EXPECT_EQ(o.logFile, "run.log");
    EXPECT_TRUE(parseArgs({"--raw", "--port", "ttyUSB0"}).options->raw);

    EXPECT_EQ(parseArgs({"--list"}).options->mode, Options::Mode::List);
    EXPECT_EQ(parseArgs({"--version"}).options->mode, Options::Mode::Version);
    // Arguments are judged from left to right. An unknown one before -h is already an error, while
    // --help ends the reading, so the --bogus after it no longer matters.
    EXPECT_EQ(parseArgs({"--port", "x", "--bogus", "-h"}).options.has_value(), false);
    EXPECT_EQ(parseArgs({"--help", "--bogus"}).options->mode, Options::Mode::Help);
}

// Each row is a command line that must be refused, with a part of the message it must give. A word
// that looks like an option is not taken as a value: "--port --cycles 3" complains about --port.
// Numbers must be whole, positive and in range, so "12x" and a count of twenty digits, too large
// even for 64 bits, fail alike. Giving the same value twice is still an error.
TEST(CliArgs, UsageErrorsSayWhatIsWrong) {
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
        {{"--port", "ttyUSB0", "ttyUSB1"}, "unknown argument \"ttyUSB1\""},
        {{"--port", "ttyUSB0", "--verbose"}, "unknown argument \"--verbose\""},
        {{"--port", "ttyUSB0", "--json", "--raw"}, "--json and --raw exclude each other"},
        {{"--raw", "--port", "ttyUSB0", "--json"}, "--json and --raw exclude each other"},
        {{"--port", "ttyUSB0", "--port", "ttyUSB1"}, "--port is given twice"},
        {{"--port", "ttyUSB0", "--cycles", "1", "--cycles=2"}, "--cycles is given twice"},
        {{"--port", "ttyUSB0", "--duration=1s", "--duration", "1s"}, "--duration is given twice"},
        {{"--port", "ttyUSB0", "--log", "a", "--log", "a"}, "--log is given twice"},
    };
    for (const auto& row : rows) {
        // Both halves of the result count: no options may come back, and the error must name the
        // cause. Searching for a part of the text leaves the wording around it free to change.
        const auto parsed = parseArgs(row.args);
        EXPECT_FALSE(parsed.options.has_value()) << row.says;
        EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    }
}

// A duration is plain digits followed by one lower-case s, m or h; signs, blanks, fractions and
// zero give no value. The upper limit is the same in each unit: 100 * 366 * 24 = 878400 hours,
// 52704000 minutes or 3162240000 seconds. One hour or one second more is refused rather than cut
// down to the limit.
TEST(CliArgs, Durations) {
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
    // A row with {} holds an empty optional, so the same comparison covers refused texts: it is
    // equal only if parseDuration returns no value either.
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::parseDuration(row.text), row.value) << row.text;
}

// Long runs are waited out in slices. With 4294968 s left the first wait is 1 h, and 1194 waits
// reach the deadline; with 1 h and 1 ms left, the odd millisecond is left to the next wait.
// Rounding 1500 us down would wake the timer 500 us early, so it becomes 2 ms. A deadline reached
// or already passed gives 0, not a negative wait.
TEST(CliDuration, TheTimerWaitsAtMostAnHourAtATimeAndStopsAtTheDeadline) {
    using std::chrono::steady_clock;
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
        {1500us, 2ms},  // rounded up: never a wake-up before the deadline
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
// The output

const QDateTime kAt(QDate(2025, 3, 30), QTime(1, 59, 58, 250), Qt::OffsetFromUTC, 3600);

// The three forms differ in the time stamp and in the control bytes. Text and raw show the time to
// the second, JSON adds the date, the milliseconds and the offset. The fixed offset of 3600 s in
// kAt keeps the expected strings the same in whatever time zone the test runs.
TEST(CliOutput, EntriesAsTextRawAndJson) {
    // This reply holds control bytes, among them a CR and LF at its end. Text mode writes them as
    // names such as <EOT>, which keeps an entry on one line; raw mode passes the bytes through, so
    // there one entry can span two lines.
    const std::string wrong = "Falsche Antwort 2: " + tolv::REPLY2;
    EXPECT_EQ(tolv::cli::formatEntry(kAt, "Abbruch", {}), "01:59:58 Abbruch\n");
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {}),
              "01:59:58 Falsche Antwort 2: <EOT>0119T1010200141<STX>=0000;<ETX>0446<CR><LF>\n");
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {.raw = true}), "01:59:58 " + wrong + "\n");
    // The command line refuses --json together with --raw, but formatEntry can still be handed
    // both, and then JSON wins.
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {.json = true, .raw = true}),
              "{\"time\":\"2025-03-30T01:59:58.250+01:00\",\"message\":\"Falsche Antwort 2: "
              "\\u00040119T1010200141\\u0002=0000;\\u00030446\\r\\n\"}\n");
}

TEST(CliOutput, SummaryAndExitStatus) {
    tolv::RunTally t;
    t.cycles = 7;
    t.rightCycles = 2;
    // The tally is consistent in itself: 10 right replies, 2 wrong ones and 4 time-outs make up
    // the 16 requests. Keep it so when changing a number.
    t.requests = 16;
    t.rightReplies = 10;
    t.wrongReplies = {1, 1, 0};
    t.timeOuts = {2, 1, 1};
    EXPECT_EQ(tolv::cli::exitStatus(t), 1);
    // Start and last error are both unset here. The text shows them as "-" and "none", the JSON as
    // null. The 3725460 ms appear as 3725.5 s, rounded to a tenth, and as 1:02:05, which is 3600 +
    // 120 + 5 seconds.
    tolv::RunSummary summary{t, std::nullopt, std::chrono::milliseconds(3725460), std::nullopt};
    // formatSummary prints the exit status it is handed and does not work it out from the tally:
    // the same tally is shown with 1 here and with 3 further down.
    EXPECT_EQ(tolv::cli::formatSummary(summary, 1, {}),
              "--- summary\n"
              "started:       -\n"
              "cycles:        7 (2 right)\n"
              "requests:      16\n"
              "right replies: 10\n"
              "wrong replies: 2 (step 1: 1, step 2: 1, step 3: 0)\n"
              "time-outs:     4 (step 1: 2, step 2: 1, step 3: 1)\n"
              "last error:    none\n"
              "duration:      3725.5 s (1:02:05)\n"
              "exit status:   1\n");
    // 40 ms is less than half a tenth of a second, so it rounds to zero, and the JSON still has to
    // print it with its decimal as 0.0.
    summary.duration = std::chrono::milliseconds(40);
    EXPECT_EQ(tolv::cli::formatSummary(summary, 1, {.json = true}),
              "{\"summary\":{\"started\":null,\"cycles\":7,\"right_cycles\":2,\"requests\":16,"
              "\"right_replies\":10,\"wrong_replies\":[1,1,0],\"time_outs\":[2,1,1],"
              "\"last_error\":null,\"duration_s\":0.0,\"exit_status\":1}}\n");

    // Start and last error: local time in the text, the same instants in the JSON.
    const std::int64_t startMs = 1781596800250;  // some afternoon in 2026
    summary.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs));
    summary.lastError = *summary.started + std::chrono::seconds(3600);
    const QJsonObject json =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(tolv::cli::formatSummary(summary, 1, {.json = true})))
            .object()
            .value("summary")
            .toObject();
    // The JSON times are parsed back and compared as instants, not as text, because their offset
    // depends on the machine's time zone. The start has 250 ms in it, so a format that drops the
    // milliseconds would fail here.
    EXPECT_EQ(QDateTime::fromString(json.value("started").toString(), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch(),
              startMs);
    EXPECT_EQ(QDateTime::fromString(json.value("last_error").toString(), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch(),
              startMs + 3600000);
    const std::string text = tolv::cli::formatSummary(summary, 1, {});
    // The expected line is built from the local time of the test itself, so it matches in whatever
    // time zone the machine has set.
    EXPECT_NE(
        text.find(
            "started:       " +
            QDateTime::fromMSecsSinceEpoch(startMs).toString("yyyy-MM-dd HH:mm:ss").toStdString() +
            "\n"),
        std::string::npos)
        << text;

    // A log file that failed is named in the summary.
    summary.started.reset();
    summary.lastError.reset();
    // The duration is still the 40 ms from above, hence 0.0 s and 0:00:00. The log file's line
    // stands between the duration and the exit status, and it appears only when a reason is
    // passed: the exact texts above have no such line.
    const std::string withLog = tolv::cli::formatSummary(summary, 3, {}, "No space left on device");
    EXPECT_NE(withLog.find("last error:    none\nduration:      0.0 s (0:00:00)\n"
                           "log file:      not written completely: No space left on device\n"
                           "exit status:   3\n"),
              std::string::npos)
        << withLog;
    // In JSON the reason goes in as log_error, directly before exit_status, which stays the last
    // field.
    EXPECT_NE(tolv::cli::formatSummary(summary, 3, {.json = true}, "File too large")
                  .find(",\"log_error\":\"File too large\",\"exit_status\":3}}\n"),
              std::string::npos);
}

// Status 0 needs at least one right cycle, no wrong reply, no time-out and no early end. Each row
// but the first breaks one or two of these rules, or adds a log failure.
TEST(CliOutput, OnlyACompleteRunOfRightRepliesIsAPass) {
    tolv::RunTally right;
    right.cycles = right.rightCycles = 3;
    // A run stopped in its first cycle has no faults to count, yet it has proved nothing. Looking
    // only at wrong replies and time-outs would let it pass.
    tolv::RunTally noCompleteCycle;
    noCompleteCycle.cycles = 1;
    tolv::RunTally wrong = right;
    wrong.rightCycles = 2;
    wrong.wrongReplies = {0, 1, 0};
    // The copy keeps 3 right cycles out of 3, so here the time-out count alone has to turn the
    // result into a failure.
    tolv::RunTally late = right;
    late.timeOuts = {0, 0, 1};
    // A failed log gives 3 only to a run that would otherwise have passed. If the run was wrong or
    // cut short as well, 1 wins, so 3 tells the caller that the device was right and only the
    // record is incomplete.
    const struct {
        const char* what;
        tolv::RunTally tally;
        tolv::cli::RunEnd end;
        int status;
    } rows[] = {
        {"right, to its end", right, {}, 0},
        {"nothing", {}, {}, 1},
        {"no complete cycle", noCompleteCycle, {}, 1},
        {"cut short", right, {.cutShort = true, .logError = {}}, 1},
        {"a wrong reply", wrong, {}, 1},
        {"a time-out", late, {}, 1},
        {"right, the log failed", right, {.cutShort = false, .logError = "No space left on device"}, 3},
        {"wrong, the log failed", wrong, {.cutShort = false, .logError = "No space left on device"}, 1},
        {"cut short, the log failed", right, {true, "File too large"}, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::exitStatus(row.tally, row.end), row.status) << row.what;
}

// ---------------------------------------------------------------------------------------------
// The program against the simulated device

struct Result {
    // A process can only report 0 to 255, so -1 cannot be mistaken for a real exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program as a child process on the slave side of a pseudo-terminal, with the
// simulated device answering at the other side. A test calls startDevice first if it needs
// replies, then launch and finish, or run for both in one step. Tests that send a signal keep
// launch and finish apart so that they can act while the child is running.
class CliRun : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::app(); }
    // The pointer is empty in tests that never start a device, and after a test has stopped and
    // released its own.
    void TearDown() override {
        if (device)
            device->stop();
    }

    void startDevice(devsim::Options options = {}) {
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }

    // `before`: a program that starts this one, such as {"/bin/sh", "-c", "... exec \"$0\" \"$@\""}.
    void launch(std::vector<std::string> args, const std::vector<std::string>& before = {}) {
        // The two inserts build the line from back to front: first the program goes before its
        // arguments, then the starter before both. With sh -c the first word after the script
        // becomes $0 and the rest $@, so the script can exec exactly this program with these
        // arguments.
        args.insert(args.begin(), TOLVAROCH_CLI_BINARY);
        args.insert(args.begin(), before.begin(), before.end());
        // Session files go to the test's folder, never the user's.
        child = std::make_unique<testsupport::Child>(
            args, std::vector<std::string>{"XDG_STATE_HOME=" + dir.file("state")});
        // ASSERT_TRUE returns from the function it stands in, which must return void. That is why
        // launch leaves the child in a member instead of returning it.
        ASSERT_TRUE(child->running());
    }
    Result finish(int timeoutMs = 60000) {
        Result r;
        // The output is taken after the wait, so it covers the run up to its end and not just what
        // had arrived so far.
        r.status = child->wait(timeoutMs);
        r.out = child->out();
        r.err = child->err();
        return r;
    }
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& before = {}) {
        launch(args, before);
        return finish();
    }
    // The program run by sh with `shell` (redirections, limits) before its exec.
    Result runInShell(const std::string& shell, const std::vector<std::string>& args) {
        // exec replaces the shell in the same process, so closed files and limits set in `shell`
        // still hold for the program, and the exit status is the program's own. `shell` is either
        // empty or brings its own semicolon at the end.
        return run(args, {"/bin/sh", "-c", shell + " exec \"$0\" \"$@\""});
    }

    // The output's lines, the summary's included.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        // Only text closed by a line feed counts as a line: "a\nb" gives just "a". A last line
        // that was cut off therefore shows up as a missing line.
        for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            out.push_back(text.substr(start, lf - start));
        return out;
    }
    // The entries' messages, without their time stamps ("HH:mm:ss ").
    static std::vector<std::string> entries(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : lines(text)) {
            if (line.rfind("--- summary", 0) == 0)
                break;
            // Nine characters are the eight of the time and one blank, so "01:59:58 Abbruch"
            // becomes "Abbruch". A line too short to hold a stamp is kept whole, so that it shows
            // in a failed comparison. This fits the text form only; a JSON line would lose its
            // beginning.
            out.push_back(line.size() > 9 ? line.substr(9) : line);
        }
        return out;
    }

    // Members are destroyed in reverse order: the child goes first, then the device, the
    // pseudo-terminal and last the folder that the child's files are in. Keep this order when
    // adding members.
    testsupport::TempDir dir;
    devsim::PtyPair pty;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<testsupport::Child> child;
};

TEST_F(CliRun, ARightDeviceEndsWithStatus0AfterTheCyclesAsked) {
    startDevice();
    const Result r = run({"--port", pty.slavePath(), "--cycles", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto out = lines(r.out);
    // Ten lines are exactly the summary, from its heading to the exit status, so a right run
    // writes no entries at all.
    ASSERT_EQ(out.size(), 10u) << r.out;
    EXPECT_EQ(out[1].rfind("started:       20", 0), 0u) << out[1];
    EXPECT_EQ(out[8].rfind("duration:      ", 0), 0u) << out[8];
    out.erase(out.begin() + 8);
    out.erase(out.begin() + 1);
    EXPECT_EQ(out, (std::vector<std::string>{"--- summary", "cycles:        3 (3 right)",
                                             "requests:      9", "right replies: 9",
                                             "wrong replies: 0 (step 1: 0, step 2: 0, step 3: 0)",
                                             "time-outs:     0 (step 1: 0, step 2: 0, step 3: 0)",
                                             "last error:    none", "exit status:   0"}));
    // The device counts a reply once it is written, so the runner may have read it first.
    device->waitForReplies(9, std::chrono::seconds(5));
    EXPECT_EQ(device->counters().repliesSent, 9);
    EXPECT_EQ(device->counters().totalRequests(), 9);
}

// The session file the runner leaves holds every entry it wrote out, in order, with the bytes
// the device sent (the output escapes them), each after its time stamp.
TEST_F(CliRun, TheRunLeavesASessionFileHoldingItsEntries) {
    devsim::Options options;
    // A corrupted step 2 makes one entry per cycle, so two cycles leave two entries to look for in
    // the file.
    options.corruptSteps = {2};
    startDevice(options);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(dir.file("state/tolvaroch"))) {
        if (item.path().extension() == ".log")
            files.push_back(item.path());
    }
    // One run leaves exactly one session file in the folder that launch set through
    // XDG_STATE_HOME.
    ASSERT_EQ(files.size(), 1u);
    const std::string session = testsupport::readFile(files[0].string());
    const std::vector<std::string> shown = entries(r.out);
    ASSERT_EQ(shown.size(), 2u) << r.out;
    // The file holds raw bytes, and a reply can contain a line feed of its own, so it cannot be
    // split into lines. The loop walks it by offset instead, each entry taking 8 bytes of time, a
    // blank, the message and a line feed.
    std::size_t at = 0;
    for (const std::string& message : shown) {
        const std::string raw = tolv::unescapeMarks(message);
        // Checked before any indexing: in a file that is too short, the accesses below would reach
        // past its end.
        ASSERT_LE(at + 9 + raw.size() + 1, session.size()) << session;
        EXPECT_EQ(session[at + 2], ':') << session;
        // Starts at the blank behind the eight bytes of time, so its length is the message plus
        // two, for that blank and the closing line feed. The time itself is only checked for its
        // first colon, since its value is not known.
        EXPECT_EQ(session.substr(at + 8, raw.size() + 2), " " + raw + "\n") << session;
        at += 9 + raw.size() + 1;
    }
    // Ending exactly at the file's size shows that nothing follows the last entry; the summary
    // goes to the output but not into the session file.
    EXPECT_EQ(at, session.size()) << session;
    EXPECT_EQ(shown[0],
              tolv::escapeControls("Falsche Antwort 2: " + devsim::corruptReply(tolv::REPLY2)));
}

TEST_F(CliRun, WrongRepliesEndWithStatus1AsJsonAndInTheLogFile) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    const std::string logFile = dir.file("run.log");
    // The file exists before the run, so the comparison at the end can tell appending from
    // overwriting.
    testsupport::writeFile(logFile, "earlier run\n");
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2", "--json", "--log", logFile});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    const std::string wrong = "Falsche Antwort 2: " + devsim::corruptReply(tolv::REPLY2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry =
            QJsonDocument::fromJson(QByteArray::fromStdString(out[i])).object();
        // fromLatin1 turns each byte into the character of the same number, so the control bytes
        // are compared as they were sent, after the JSON parser has undone their escapes.
        EXPECT_EQ(entry.value("message").toString(), QString::fromLatin1(wrong)) << out[i];
        EXPECT_EQ(entry.value("step").toInt(), 2) << out[i];
        EXPECT_EQ(entry.value("expected").toString().toStdString(),
                  tolv::escapeControls(tolv::REPLY2))
            << out[i];
        EXPECT_EQ(entry.value("received").toString().toStdString(),
                  tolv::escapeControls(devsim::corruptReply(tolv::REPLY2)))
            << out[i];
        // The default of -1 keeps a missing field from being read as 0, which would look like a
        // difference at the first byte.
        EXPECT_EQ(entry.value("first_difference").toInt(-1),
                  static_cast<int>(devsim::kCorruptOffset))
            << out[i];
        EXPECT_FALSE(entry.contains("reply_of_step")) << out[i];
        EXPECT_TRUE(
            QDateTime::fromString(entry.value("time").toString(), Qt::ISODateWithMs).isValid())
            << out[i];
    }
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(out[2]))
                                    .object()
                                    .value("summary")
                                    .toObject();
    EXPECT_EQ(summary.value("cycles").toInt(), 2);
    EXPECT_EQ(summary.value("right_cycles").toInt(), 0);
    // Two cycles of three steps make 6 requests: step 3 is still asked after a wrong reply in step
    // 2. Four replies are right and two wrong, yet no cycle counts as right.
    EXPECT_EQ(summary.value("requests").toInt(), 6);
    EXPECT_EQ(summary.value("right_replies").toInt(), 4);
    EXPECT_EQ(summary.value("wrong_replies").toArray(), QJsonArray({0, 2, 0}));
    EXPECT_EQ(summary.value("time_outs").toArray(), QJsonArray({0, 0, 0}));
    EXPECT_EQ(summary.value("exit_status").toInt(), 1);
    EXPECT_TRUE(
        QDateTime::fromString(summary.value("last_error").toString(), Qt::ISODateWithMs).isValid());
    // The file gets the same output, after what it held.
    EXPECT_EQ(testsupport::readFile(logFile), "earlier run\n" + r.out);
}

TEST_F(CliRun, AMissingReplyIsATimeOutAtTheBeatOfTheLastTick) {
    devsim::Options options;
    options.silentSteps = {3};
    startDevice(options);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2", "--raw"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Both time-outs count in the tally, but only one entry is written. Count faults from the
    // summary and not from the number of entries.
    EXPECT_EQ(entries(r.out), std::vector<std::string>{"Timeout Antwort: 3"});
    EXPECT_NE(r.out.find("time-outs:     2 (step 1: 0, step 2: 0, step 3: 2)"), std::string::npos)
        << r.out;
    EXPECT_EQ(device->counters().requestsSeen(1), 2);  // the end began no third cycle
}

TEST_F(CliRun, SigintEndsTheRunLikeCancelWithTheSummarySoFar) {
    startDevice();
    launch({"--port", pty.slavePath()});
    // The test waits for two cycles instead of one, so that the program has at least one complete
    // cycle behind it when the signal comes. Without one the status would be 1.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return device->counters().cyclesCompleted >= 2; }, 30000));
    child->signal(SIGINT);
    const Result r = finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(r.out), std::vector<std::string>{"Abbruch"});
    // How many cycles fit in before the signal depends on timing, so only the fixed beginnings of
    // these lines are checked.
    EXPECT_NE(r.out.find("--- summary\nstarted:       20"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncycles:        "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("time-outs:     0 "), std::string::npos) << r.out;
    // The port was closed: another program may have it now.
    EXPECT_TRUE(testsupport::lockableByOthers(pty.slavePath()));
}

TEST_F(CliRun, SigtermEndsARunWithFaultsWithStatus1) {
    devsim::Options options;
    options.corruptSteps = {1};
    startDevice(options);
    // The 8 hours cannot pass during the test, so the signal is what ends the run. The wrong
    // replies and the early end would each give status 1 on their own.
    launch({"--port", pty.slavePath(), "--duration", "8h"});
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return device->counters().cyclesCompleted >= 1; }, 30000));
    child->signal(SIGTERM);
    const Result r = finish();
    EXPECT_EQ(r.status, 1) << r.err;
    const auto e = entries(r.out);
    ASSERT_GE(e.size(), 2u);
    // Only the beginning is compared, since step 1 may have gone wrong in one cycle or in several,
    // and the last entry must be the cancellation.
    EXPECT_EQ(e.front().rfind("Falsche Antwort 1: <EOT>", 0), 0u) << e.front();
    EXPECT_EQ(e.back(), "Abbruch");
}

TEST_F(CliRun, ASignalBeforeTheEndAskedForOrBeforeACompleteCycleIsNoPass) {
    // Every row is ended by SIGINT, and what was asked for decides the status. Only the last row
    // passes: it set no limit, so stopping it by hand is its proper end. In the first row step 3
    // stays silent, so the signal is sent as soon as its request is seen and no cycle is complete
    // by then.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::set<int> silentSteps;
        std::function<bool(const devsim::Counters&)> signalWhen;
        int status;
    } rows[] = {
        {"no complete cycle",
         {},
         {3},
         [](const devsim::Counters& c) { return c.requestsSeen(3) >= 1; },
         1},
        {"--cycles not reached",
         {"--cycles", "100"},
         {},
         [](const devsim::Counters& c) { return c.cyclesCompleted >= 2; },
         1},
        {"--duration not reached",
         {"--duration", "8h"},
         {},
         [](const devsim::Counters& c) { return c.cyclesCompleted >= 2; },
         1},
        {"no end asked for",
         {},
         {},
         [](const devsim::Counters& c) { return c.cyclesCompleted >= 2; },
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        devsim::Options options;
        options.silentSteps = row.silentSteps;
        startDevice(options);
        std::vector<std::string> args = {"--port", pty.slavePath()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        launch(args);
        ASSERT_TRUE(device->waitFor(row.signalWhen, std::chrono::seconds(30)));
        child->signal(SIGINT);
        const Result r = finish();
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        // A reply still awaited when the signal arrives is not reported as a time-out; the
        // cancellation is the only entry, in the first row too.
        EXPECT_EQ(entries(r.out), std::vector<std::string>{"Abbruch"});
        EXPECT_NE(r.out.find("exit status:   " + std::to_string(row.status)), std::string::npos)
            << r.out;
        // The device is released before the next row because startDevice builds the new one before
        // its assignment destroys the old one, and two would then exist on the same
        // pseudo-terminal.
        device->stop();
        device.reset();
    }
}

TEST_F(CliRun, DurationsBeyondAnIntOfMillisecondsLastTheirWholeTime) {
    startDevice();
    // 4294968 s are 4294968000 ms, which is 2^32 + 704, so cut to 32 bits the limit would be only
    // 704 ms. 597 h are 2149200000 ms, just above the largest int, 2147483647, and would turn
    // negative. The three cycles end the run long before either limit, and reaching one of two
    // limits is enough for status 0.
    for (const char* duration : {"4294968s", "597h"}) {
        SCOPED_TRACE(duration);
        const Result r = run({"--port", pty.slavePath(), "--duration", duration, "--cycles", "3"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("cycles:        3 (3 right)"), std::string::npos) << r.out;
    }
}

// Closed standard files are no place for the descriptors the program opens: written to, they
// would feed its own signal pipe.
TEST_F(CliRun, ClosedStandardFilesLeaveTheRunWhole) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    const std::string wrong =
        "Falsche Antwort 2: " + tolv::escapeControls(devsim::corruptReply(tolv::REPLY2));
    // The first pass closes standard input and output, the second the error output too. Nothing
    // can be read from the program's output then, so the log file is what the checks look at.
    for (const char* closing : {"<&- >&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const std::string logFile = dir.file("closed.log");
        // Logs are appended to, so the file of the first pass has to go, or the second pass would
        // find the entries of the first.
        std::filesystem::remove(logFile);
        const Result r = runInShell(std::string("exec ") + closing + ";",
                                    {"--port", pty.slavePath(), "--cycles", "3", "--log", logFile});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string log = testsupport::readFile(logFile);
        EXPECT_EQ(entries(log), std::vector<std::string>(3, wrong)) << log;
        EXPECT_NE(log.find("cycles:        3 (0 right)"), std::string::npos) << log;
    }
}

TEST_F(CliRun, ALogFileThatFailsIsReportedOnceAndIsNoPass) {
    startDevice();
    const std::string full = dir.file("full.log");
    // 4096 bytes are above a limit of one block, be it 512 or 1024 bytes in the shell at hand, so
    // the first appended byte already fails. Going over the limit also raises SIGXFSZ, which ends
    // a process by default; the program has to get past that to report the error.
    testsupport::writeFile(full, std::string(4096, 'x'));
    const struct {
        const char* what;
        std::string shell;
        std::string logFile;
        const char* reason;
    } rows[] = {
        {"a full disk", "", "/dev/full", "No space left on device"},
        // A file-size limit (ulimit -f) below the file's size: the write fails, the process lives.
        {"a file-size limit", "ulimit -f 1;", full, "File too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Result r =
            runInShell(row.shell, {"--port", pty.slavePath(), "--cycles", "2", "--log", row.logFile});
        EXPECT_EQ(r.status, 3) << r.err;
        // The whole error output is compared, so a second message for a later failed write would
        // fail the test. The run itself goes on and completes both cycles, which is why the status
        // is 3 and not 1.
        EXPECT_EQ(r.err, "tolvaroch-cli: cannot write the log file \"" + row.logFile +
                             "\": " + row.reason + "\n");
        EXPECT_NE(r.out.find("cycles:        2 (2 right)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("log file:      not written completely: ") + row.reason +
                             "\nexit status:   3\n"),
                  std::string::npos)
            << r.out;
    }
    // Nothing of the run got into the limited file, and what it held before is unchanged.
    EXPECT_EQ(testsupport::readFile(full), std::string(4096, 'x'));
}

TEST_F(CliRun, TheOwnTerminalAndALogFileThatWouldBlockAreRefused) {
    startDevice();
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string port = pty.slavePath();
    // The first row gives the port to the program as its standard input. The second opens it in a
    // new session and closes it again, so no descriptor points to it any more and only the
    // controlling terminal gives it away; setsid -w waits and passes on the program's status. The
    // third is refused for its log file, with a port that would be fine.
    const struct {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {"standard input",
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" <" + port},
         {"--port", port, "--cycles", "1"},
         "is the terminal this program runs in"},
        // A new session whose shell opens the pty first: it becomes the controlling terminal.
        {"the controlling terminal",
         {"/usr/bin/setsid", "-w", "/bin/sh", "-c", "exec 3<>" + port + "; exec 3>&-; exec \"$0\" \"$@\""},
         {"--port", port, "--cycles", "1"},
         "is the terminal this program runs in"},
        {"a FIFO as the log",
         {},
         {"--port", port, "--cycles", "1", "--log", fifo},
         "neither a regular file nor a device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        launch(row.args, row.before);
        const Result r = finish(20000);  // a FIFO without a reader would block for ever
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        // An empty output means that the refusal came before the run: no entry and no summary.
        EXPECT_EQ(r.out, "");
    }
    // Counted over all three rows: not one request reached the device, so a refused start sends
    // nothing on the line.
    EXPECT_EQ(device->counters().totalRequests(), 0);

    // A device such as /dev/null is a log file still.
    const Result r = run({"--port", port, "--cycles", "1", "--log", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliRun, ABusyPortEndsWithStatus2AndTheReason) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process itself.
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open file, so it also stands against another open of the same path.
    // It must be held until the program has ended, hence the close only after run. LOCK_NB makes a
    // lock that cannot be had fail the test instead of hanging it.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "1"});
    ::close(holder);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open port \"" + pty.slavePath() + "\""), std::string::npos)
        << r.err;
    // Status 2 means that no run took place, so there is no summary to print.
    EXPECT_EQ(r.out.find("--- summary"), std::string::npos) << r.out;
}

TEST_F(CliRun, APortNameIsOpenedUnderDev) {
    // A bare name without a slash passes the check of the command line, so this error comes from
    // opening the port and carries the system's reason. The message shows the name as it was
    // given.
    const Result r = run({"--port", "ttyTOLVNONE7", "--cycles", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open port \"ttyTOLVNONE7\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(CliRun, UsageHelpAndVersion) {
    Result r = run({"--cycles", "3"});
    // A usage error has the same status as a port that cannot be opened. It goes to the error
    // output with a pointer to --help, and standard output stays empty for whatever reads it.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--port is missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tolvaroch-cli --port NAME|PATH", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);

    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tolvaroch-cli " + std::string(tolv::kVersion) + "\n");

    // The folders on the way to a log file are not created, so a missing one ends the program with
    // status 2, unlike a log that fails during the run, which gives 3.
    r = run({"--port", pty.slavePath(), "--log", dir.file("no/such/dir/run.log")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open the log file"), std::string::npos) << r.err;

    r = run({"--list"});  // the machine's ports, whatever they are; never a pty
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("pts"), std::string::npos) << r.out;
}

}  // namespace
