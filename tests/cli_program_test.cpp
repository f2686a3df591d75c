// tolvaroch-cli itself run against the simulated device on a pseudo-terminal, for each exit
// status, its files and signals, and several ports in one run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "cli/options.h"
#include "common/escape.h"
#include "log/logstore.h"
#include "log/logtext.h"
#include "log/sessionlog.h"
#include "poll/frames.h"
#include "poll/profile.h"
#include "poll/profiletext.h"
#include "poll/replycheck.h"
#include "poll/timeline.h"
#include "report/junit.h"
#include "report/output.h"
#include "report/timelinecsv.h"
#include "settings/version.h"
#include "support/child.h"
#include "support/files.h"
#include "support/portlock.h"
#include "support/profiles.h"
#include "tools/devsim/device.h"
#include "tools/devsim/pty.h"
#include "tools/harness/harness.h"

namespace {

using namespace std::chrono_literals;
using tolv::Bytes;

// The program's children are waited for with the event loop served, as the runs are.
QCoreApplication& coreApp() {
    // QCoreApplication takes argc by reference and keeps using both it and argv for as long as it
    // lives, so all three are static and outlast the call that first makes the application.
    static int argc = 1;
    static char name[] = "cli_program_test";
    static char* argv[] = {name, nullptr};
    // A process may hold a single Qt application object, so the first call makes it and later
    // calls hand back the same one. It is not deleted, which keeps it usable for whatever runs
    // until the process ends.
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// ---------------------------------------------------------------------------------------------
// The program against the simulated device

struct Result {
    // The -1 stands until finish() stores what the child's wait returned, so a Result that was not
    // filled in cannot be taken for a run that ended with status 0.
    int status = -1;
    std::string out;
    std::string err;
};

// The fixture gives each test its own folder and pseudo-terminal, while the device and the program
// start on demand. A test that needs nothing from the running program calls run(). One that must
// act in the middle, by sending a signal for instance, calls launch(), waits on the device's
// counters, acts and then calls finish().
class CliRun : public ::testing::Test {
  protected:
    // The application has to exist before a child is started, since waiting for the child serves
    // the event loop.
    void SetUp() override { coreApp(); }
    // The device is stopped even when a failed assertion left the test early. Tests that run a
    // device per table row reset the pointer themselves, so it can be null here, as it is where no
    // device was started.
    void TearDown() override {
        if (device)
            device->stop();
    }

    // The new device is constructed on the pty before the assignment destroys the old one. A test
    // that starts several in a loop therefore stops and resets the old device first, or two of
    // them would share one pseudo-terminal for a moment.
    void startDevice(devsim::Options options = {}) {
        device = std::make_unique<devsim::Device>(pty, options);
        device->start();
    }

    // `before`: a program that starts this one, such as {"/bin/sh", "-c", "... exec \"$0\"
    // \"$@\""}. `env`: added to the program's environment.
    void launch(std::vector<std::string> args, const std::vector<std::string>& before = {},
                const std::vector<std::string>& env = {}) {
        // The program goes in front of its arguments first and `before` in front of both. With
        // {"/bin/sh", "-c", S} and {"--port", P} the result is sh, -c, S, program, --port, P. The
        // shell takes the first word after S as $0 and the rest as "$@", which is what the exec in
        // S relies on.
        args.insert(args.begin(), TOLVAROCH_CLI_BINARY);
        args.insert(args.begin(), before.begin(), before.end());
        // Session files go to the test's folder, never the user's.
        std::vector<std::string> fullEnv = env;
        // The folder is inside the test's own, so the session files of one test cannot be counted
        // by another. The helpers below look for them in state/tolvaroch.
        fullEnv.push_back("XDG_STATE_HOME=" + dir.file("state"));
        child = std::make_unique<testsupport::Child>(args, fullEnv);
        // A gtest ASSERT needs a function that returns void, which is why starting is kept apart
        // from finish(), where a Result is returned.
        ASSERT_TRUE(child->running());
    }
    // The outputs are read after the wait, when the program has ended and nothing more can be
    // added to them. The default of 60 seconds leaves room for the runs here; a test that expects
    // an immediate refusal passes a shorter time.
    Result finish(int timeoutMs = 60000) {
        Result r;
        r.status = child->wait(timeoutMs);
        r.out = child->out();
        r.err = child->err();
        return r;
    }
    // Starts the program and waits for its end in one step, for runs that end by themselves.
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& before = {},
               const std::vector<std::string>& env = {}) {
        launch(args, before, env);
        return finish();
    }
    // The program run by sh with `shell` (redirections, limits) before its exec.
    Result runInShell(const std::string& shell, const std::vector<std::string>& args) {
        // `shell` has to end in a semicolon or be empty: "ulimit -f 1;" becomes `ulimit -f 1; exec
        // "$0" "$@"`. Through the exec the program takes the shell's place, so it inherits the
        // limits and redirections, and the exit status waited for is its own.
        return run(args, {"/bin/sh", "-c", shell + " exec \"$0\" \"$@\""});
    }

    // The output's lines, the summary's included.
    static std::vector<std::string> lines(const std::string& text) {
        // Text behind the last line feed is dropped, so "a\nb" gives {"a"}, while an empty line in
        // between is kept as "". A last line written without its line feed thus shows up as a
        // missing line in the tests that count them.
        std::vector<std::string> out;
        std::size_t start = 0;
        // lf is the end of the current line and start the beginning of the next. The step runs
        // after the body, so the line is cut out before start moves past its line feed.
        for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            out.push_back(text.substr(start, lf - start));
        return out;
    }
    // The entries' messages, without their time stamps ("HH:mm:ss ").
    static std::vector<std::string> entries(const std::string& text) {
        // Meant for plain text output. JSON lines carry their time in a field and are parsed
        // instead.
        std::vector<std::string> out;
        for (const std::string& line : lines(text)) {
            // The summary follows the entries, so reading stops at its heading and the summary's
            // own lines are not mistaken for messages.
            if (line.rfind("--- summary", 0) == 0)
                break;
            // The stamp and its blank take nine characters: "14:03:07 Abbruch" gives "Abbruch". A
            // line too short to hold a stamp and a message is passed on whole, so it appears in
            // the failed comparison instead of vanishing.
            out.push_back(line.size() > 9 ? line.substr(9) : line);
        }
        return out;
    }

    // The lines of the one session file the runs left, each without its stamp
    // ("2026-12-16 14:03:07.412 ").
    std::vector<std::string> sessionFileTexts() const {
        // Only the .log files are gathered, because a session file can have a .details file of the
        // same run beside it.
        std::vector<std::filesystem::path> files;
        for (const auto& item : std::filesystem::directory_iterator(dir.file("state/tolvaroch"))) {
            if (item.path().extension() == ".log")
                files.push_back(item.path());
        }
        // The count is checked with EXPECT and then tested again, since an ASSERT cannot leave a
        // function that returns a value. With none or several files the empty result makes the
        // caller's own size check fail as well.
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1)
            return {};
        const std::string text = testsupport::readFile(files[0].string());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> out;
        for (const std::string& line : lines(text)) {
            // The stamp is checked by its length and two of its separators, the dash after the
            // year at index 4 and the point before the milliseconds at index 19.
            EXPECT_GT(line.size(), tolv::kFileStampSize) << line;
            EXPECT_EQ(line[4], '-') << line;
            EXPECT_EQ(line[19], '.') << line;
            // substr throws when it starts beyond the end of the string. The minimum turns a line
            // that is too short into an empty text, so the test reports the failed expectation
            // with the line and goes on.
            out.push_back(line.substr(std::min(line.size(), tolv::kFileStampSize + 1)));
        }
        return out;
    }

    // Members are destroyed in reverse order: the child and the device go before the
    // pseudo-terminal the device was built on, and the folder goes last, after everything that may
    // have files in it.
    harness::TempDir dir;
    devsim::PtyPair pty;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<testsupport::Child> child;
};

// The one test that compares a whole summary line by line. The parts that depend on the clock are
// checked by their beginnings and then removed, and what is left has to match exactly.
TEST_F(CliRun, ARightDeviceEndsWithStatus0AfterTheCyclesAsked) {
    startDevice();
    const Result r = run({"--port", pty.slavePath(), "--cycles", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto out = lines(r.out);
    // Sixteen lines are the summary alone: a run of right replies logs no entry. The fixed indices
    // below count on that.
    ASSERT_EQ(out.size(), 16u) << r.out;
    EXPECT_EQ(out[1].rfind("started:       20", 0), 0u) << out[1];
    EXPECT_EQ(out[13].rfind("duration:      ", 0), 0u) << out[13];
    // Reply times are the machine's; their count is the device's.
    for (int step = 1; step <= 3; ++step) {
        // The three reply time lines stand at indices 9 to 11, so step 1 is found at 1 + 8.
        const std::string& line = out[static_cast<std::size_t>(step + 8)];
        EXPECT_EQ(line.rfind("reply step " + std::to_string(step) + ":  3 replies, min ", 0), 0u)
            << line;
    }
    // The erasures go from the back to the front, so that each leaves the indices of the next one
    // valid. Index 13 is the duration, 9 to 11 are the reply times and 1 is the start, which
    // leaves 11 of the 16 lines.
    out.erase(out.begin() + 13);
    out.erase(out.begin() + 9, out.begin() + 12);
    out.erase(out.begin() + 1);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "--- summary", "cycles:        3 (3 right)", "requests:      9",
                       "written:       9", "replaced:      0 (before they were written)",
                       "right replies: 9", "wrong replies: 0 (step 1: 0, step 2: 0, step 3: 0)",
                       "time-outs:     0 (step 1: 0, step 2: 0, step 3: 0)", "last error:    none",
                       "verdict:       pass", "exit status:   0"}));
    // The device counts a reply once it is written, so the runner may have read it first.
    device->waitForReplies(9, std::chrono::seconds(5));
    // Three cycles of three steps make nine requests, each answered once. The device's own count
    // confirms what the program claims to have sent.
    EXPECT_EQ(device->counters().repliesSent, 9);
    EXPECT_EQ(device->counters().totalRequests(), 9);
}

// The session file the runner leaves holds every entry it wrote out, in order, one line of text
// each after its stamp, escaped as the output escapes it; the run's start comes first and its
// summary last.
TEST_F(CliRun, TheRunLeavesASessionFileHoldingItsEntries) {
    devsim::Options options;
    // The reply to step 2 is corrupted in each cycle, so two cycles give two entries and no cycle
    // that is right throughout.
    options.corruptSteps = {2};
    startDevice(options);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> session = sessionFileTexts();
    const std::vector<std::string> shown = entries(r.out);
    ASSERT_EQ(shown.size(), 2u) << r.out;
    // The two additional lines are the start in front of the entries and the summary behind them,
    // so entry i of the output is line i + 1 of the file.
    ASSERT_EQ(session.size(), shown.size() + 2);
    // With the built-in profile the start line gives the port, the line settings and the version.
    // Another profile adds its name and period, as the test with the Scale profile shows.
    EXPECT_EQ(session.front(), "Run started: port " + pty.slavePath() + ", 9600 8E1, Tolvaroch " +
                                   std::string(tolv::kVersion));
    // In the file an entry carries two times: the full stamp, which sessionFileTexts() has cut
    // off, and the output's own "HH:mm:ss ". What remains is therefore nine characters longer than
    // the message, has a colon at index 2 and holds the blank and the message from index 8 on.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(session[i + 1].size(), 9 + shown[i].size()) << session[i + 1];
        EXPECT_EQ(session[i + 1][2], ':') << session[i + 1];
        EXPECT_EQ(session[i + 1].substr(8), " " + shown[i]);
    }
    EXPECT_EQ(session.back().rfind("Run summary: started: 20", 0), 0u) << session.back();
    // Two cycles of three steps are six requests. Step 2 was wrong in both, so neither cycle
    // counts as right.
    EXPECT_NE(session.back().find("; cycles: 2 (0 right); requests: 6; "), std::string::npos)
        << session.back();
    // Judged as the output's summary is.
    EXPECT_TRUE(session.back().ends_with(
        "; criteria: wrong replies: at most 0, time-outs: at most 0, outages: none; verdict: "
        "fail: a complete cycle of right replies (0 right cycles of 2); wrong replies: at most 0 "
        "(2 wrong replies)"))
        << session.back();
    // The output shows the received bytes with their control characters escaped, so the expected
    // text is escaped in the same way before the comparison.
    EXPECT_EQ(shown[0],
              tolv::escapeControls("Falsche Antwort 2: " + devsim::corruptReply(tolv::kReply2)));
}

// The timeline file has its header and, at the run's end, the minute that was under way, its
// counts those of the summary.
TEST_F(CliRun, TheTimelineFileEndsWithTheMinuteUnderWay) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    const std::string csv = dir.file("run.csv");
    const Result r = run({"--port", pty.slavePath(), "--cycles", "3", "--timeline", csv});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> rows = lines(testsupport::readFile(csv));
    // Three cycles end within the run's first minute, so the file holds the header and the row of
    // minute 0, which is written because the run ended and not because the minute was over.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0] + "\n", tolv::timelineCsvHeader());
    // minute,start,cycles,right_cycles,wrong_replies,timeouts,line_errors,replaced_frames,
    // reply_p95_ms,wrong_by_step,time_outs_by_step: the counts, then the minute's reply time in
    // milliseconds, as "1.3", then the wrong replies and time-outs of each of the three steps.
    EXPECT_EQ(rows[1].rfind("0,20", 0), 0u) << rows[1];
    // The wrong replies by step are 0;3;0, since step 2 was wrong in all three cycles, and the
    // time-outs by step are 0;0;0.
    const std::string bySteps = ",0;3;0,0;0;0";
    // The sizes are unsigned, so without this check a shorter row would make the subtraction below
    // wrap round to a huge position.
    ASSERT_GT(rows[1].size(), bySteps.size());
    EXPECT_EQ(rows[1].substr(rows[1].size() - bySteps.size()), bySteps) << rows[1];
    const std::string row = rows[1].substr(0, rows[1].size() - bySteps.size());
    // The search starts at index 2, behind the comma that follows the one-digit minute, and so
    // finds the comma after the start time. What is left looks like ",3,0,3,0,0,0,1.3".
    const std::string counts = row.substr(row.find(',', 2));
    // In order: 3 cycles, 0 right, 3 wrong replies, no time-outs, no line errors and no replaced
    // frames.
    EXPECT_EQ(counts.rfind(",3,0,3,0,0,0,", 0), 0u) << rows[1];
    // With the columns by step cut off, the reply time is what follows the last comma.
    const std::string p95 = counts.substr(counts.rfind(',') + 1);
    // The value cannot be predicted, but its form can: digits with exactly one place after the
    // point. For "1.3" the size is 3 and the point is at index 1, which is 3 - 2. Testing for an
    // empty text first covers a field that was left blank.
    EXPECT_TRUE(!p95.empty() && p95.find_first_not_of("0123456789.") == std::string::npos &&
                p95.find('.') == p95.size() - 2)
        << rows[1];

    const Result bad = run({"--port", pty.slavePath(), "--cycles", "1", "--timeline",
                            dir.file("no-such-folder/run.csv")});
    // A timeline file that cannot be made is a usage error with status 2, not a run that failed.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("cannot open the timeline file"), std::string::npos) << bad.err;
}

// The retention options reach the session file's start: a run's file two days old stays by
// default and goes with --keep-days 1; the new run's file is marked as one that holds a run.
TEST_F(CliRun, KeepDaysLimitsTheSessionFilesOfEarlierRuns) {
    startDevice();
    const std::filesystem::path folder = dir.file("state/tolvaroch");
    std::filesystem::create_directories(folder);
    const std::filesystem::path old = folder / "2020-01-01_00-00-00.log";
    // The pass without the option comes first and has to leave the old file alone. Both passes
    // write the file anew, so the second does not depend on what the first left.
    for (const bool limited : {false, true}) {
        testsupport::writeFile(old.string(), "00:00:00 a run\n");
        // The old run gets a .details file too, since the two have to stay or go together.
        testsupport::writeFile(tolv::detailFileOf(old).string(), "");
        // Writing a file sets its modification time to the present, so the time is put back
        // afterwards. Forty-eight hours are past a limit of one day by a clear margin, and the
        // date in the file's name plays no part in that.
        std::filesystem::last_write_time(
            old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
        std::vector<std::string> args = {"--port", pty.slavePath(), "--cycles", "1"};
        if (limited)
            args.insert(args.end(), {"--keep-days", "1"});
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::filesystem::exists(old), !limited);
        EXPECT_EQ(std::filesystem::exists(tolv::detailFileOf(old)), !limited);
    }
    // The old run's .details file went in the second pass. The first run's files are minutes old
    // at most and survive --keep-days 1, so the two runs' own are what is left to count.
    std::size_t marked = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        marked += item.path().extension() == ".details" ? 1 : 0;
    EXPECT_EQ(marked, 2u);  // the two runs' own
}

// With --json the output has one object per line: the entries first and then one that holds the
// summary. The test follows the same two wrong replies through both, and through the log file.
TEST_F(CliRun, WrongRepliesEndWithStatus1AsJsonAndInTheLogFile) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    const std::string logFile = dir.file("run.log");
    // Earlier content shows at the end whether the log was appended to or overwritten.
    testsupport::writeFile(logFile, "earlier run\n");
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2", "--json", "--log", logFile});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = lines(r.out);
    // Two wrong replies and the summary; the right replies of steps 1 and 3 leave no line.
    ASSERT_EQ(out.size(), 3u) << r.out;
    const std::string wrong = "Falsche Antwort 2: " + devsim::corruptReply(tolv::kReply2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry =
            QJsonDocument::fromJson(QByteArray::fromStdString(out[i])).object();
        // The message holds the reply's bytes unescaped, one character per byte, which is why the
        // expected text is read as Latin-1. The fields "expected" and "received" hold the escaped,
        // readable form instead.
        EXPECT_EQ(entry.value("message").toString(), QString::fromLatin1(wrong)) << out[i];
        EXPECT_EQ(entry.value("step").toInt(), 2) << out[i];
        EXPECT_EQ(entry.value("expected").toString().toStdString(),
                  tolv::escapeControls(tolv::kReply2))
            << out[i];
        EXPECT_EQ(entry.value("received").toString().toStdString(),
                  tolv::escapeControls(devsim::corruptReply(tolv::kReply2)))
            << out[i];
        // The default of -1 makes a missing field fail. Without it toInt() would give 0, which can
        // be a real offset.
        EXPECT_EQ(entry.value("first_difference").toInt(-1),
                  static_cast<int>(devsim::kCorruptOffset))
            << out[i];
        EXPECT_FALSE(entry.contains("reply_of_step")) << out[i];
        // The worker stamped the request written and the reply read: a time, whatever it is.
        EXPECT_TRUE(entry.value("reply_ms").isDouble()) << out[i];
        // A reply time of 0 is allowed, so again a negative default tells a missing value from a
        // very short one.
        EXPECT_GE(entry.value("reply_ms").toDouble(-1), 0.0) << out[i];
        // The order of the fields is looked up in the raw line, because a QJsonObject sorts its
        // keys and no longer knows how they were written.
        EXPECT_LT(out[i].find("\"first_difference\""), out[i].find(",\"reply_ms\":")) << out[i];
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
    EXPECT_EQ(summary.value("requests").toInt(), 6);
    EXPECT_EQ(summary.value("frames_written").toInt(), 6);
    EXPECT_EQ(summary.value("frames_replaced").toInt(), 0);
    // Steps 1 and 3 were right in both cycles: 2 x 2 of the six requests.
    EXPECT_EQ(summary.value("right_replies").toInt(), 4);
    const QJsonArray replyMs = summary.value("reply_ms").toArray();
    ASSERT_EQ(replyMs.size(), 3) << out[2];
    for (const QJsonValue& step : replyMs) {
        const QJsonObject s = step.toObject();
        // Step 2 has two reply times like the others: a wrong reply is timed as a right one is.
        EXPECT_EQ(s.value("count").toInt(), 2) << out[2];
        // The times are the machine's, so only their order can be checked: minimum, median, 95th
        // and 99th percentile, maximum. The negative defaults make a missing minimum or median
        // break the chain.
        const double min = s.value("min").toDouble(-1);
        EXPECT_GE(min, 0.0) << out[2];
        EXPECT_LE(min, s.value("median").toDouble(-1)) << out[2];
        EXPECT_LE(s.value("median").toDouble(), s.value("p95").toDouble()) << out[2];
        EXPECT_LE(s.value("p95").toDouble(), s.value("p99").toDouble()) << out[2];
        EXPECT_LE(s.value("p99").toDouble(), s.value("max").toDouble()) << out[2];
    }
    // One number per step, in the order of the steps, so the 2 in the middle belongs to step 2.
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
    // The device receives the request of step 3 but sends nothing back; steps 1 and 2 are
    // answered.
    options.silentSteps = {3};
    startDevice(options);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2", "--raw"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Step 3 went unanswered in both cycles and the summary counts two time-outs, while a single
    // entry is logged. The number of entries is therefore no measure of the number of time-outs
    // here.
    EXPECT_EQ(entries(r.out), std::vector<std::string>{"Timeout Antwort: 3"});
    EXPECT_NE(r.out.find("time-outs:     2 (step 1: 0, step 2: 0, step 3: 2)"), std::string::npos)
        << r.out;
    // The device's count of step 1 requests is the number of cycles begun, so a third cycle
    // started by mistake would show as 3.
    EXPECT_EQ(device->counters().requestsSeen(1), 2);  // the end began no third cycle
}

TEST_F(CliRun, SigintEndsTheRunLikeCancelWithTheSummarySoFar) {
    startDevice();
    launch({"--port", pty.slavePath()});
    // The signal waits for complete cycles, because a run cancelled without one does not pass.
    // With no --cycles or --duration given, there is also no end the run could fall short of.
    ASSERT_TRUE(harness::waitUntil([&] { return device->counters().cyclesCompleted >= 2; }, 30000));
    child->signal(SIGINT);
    const Result r = finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // A cancelled run logs one entry of its own, and as the device replied correctly it is the
    // only one.
    EXPECT_EQ(entries(r.out), std::vector<std::string>{"Abbruch"});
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
    launch({"--port", pty.slavePath(), "--duration", "8h"});
    // One complete cycle on the device's side means that a corrupted reply to step 1 was sent
    // before the signal, so the run has a fault to report.
    ASSERT_TRUE(harness::waitUntil([&] { return device->counters().cyclesCompleted >= 1; }, 30000));
    child->signal(SIGTERM);
    const Result r = finish();
    EXPECT_EQ(r.status, 1) << r.err;
    const auto e = entries(r.out);
    // How many wrong replies arrive before the signal takes effect depends on the timing. At least
    // one and the cancel entry are certain, so the first and the last entry are checked and the
    // number is left open.
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.front().rfind("Falsche Antwort 1: <EOT>", 0), 0u) << e.front();
    EXPECT_EQ(e.back(), "Abbruch");
}

// A terminated run leaves its summary in the session file, after its last entry.
TEST_F(CliRun, SigtermLeavesTheRunsSummaryInTheSessionFile) {
    startDevice();
    launch({"--port", pty.slavePath()});
    ASSERT_TRUE(harness::waitUntil([&] { return device->counters().cyclesCompleted >= 2; }, 30000));
    child->signal(SIGTERM);
    const Result r = finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> session = sessionFileTexts();
    // Start, cancel and summary: the device was right, so no wrong reply stands between them.
    ASSERT_EQ(session.size(), 3u);
    EXPECT_EQ(session[0].rfind("Run started: port " + pty.slavePath() + ", 9600 8E1, ", 0), 0u)
        << session[0];
    // The first eight characters are the entry's own time, which the session file keeps behind its
    // full stamp.
    EXPECT_EQ(session[1].substr(8), " Abbruch");
    EXPECT_EQ(session[2].rfind("Run summary: started: 20", 0), 0u) << session[2];
    // The same run the output's summary tells of.
    const std::size_t cycles = r.out.find("\ncycles:        ");
    // The number of cycles depends on when the signal arrived, so it is taken from the output and
    // looked for in the file.
    ASSERT_NE(cycles, std::string::npos) << r.out;
    // The searched text is 16 characters long including the line feed in front, so the value
    // starts at cycles + 16, as in "2 (2 right)". The search for the end starts one further on, or
    // it would find that same leading line feed.
    const std::string count = r.out.substr(cycles + 16, r.out.find('\n', cycles + 1) - cycles - 16);
    EXPECT_NE(session[2].find("; cycles: " + count + ";"), std::string::npos)
        << session[2] << " / " << count;
}

TEST_F(CliRun, ASignalBeforeTheEndAskedForOrBeforeACompleteCycleIsNoPass) {
    // signalWhen looks at the device's counters and decides when SIGINT is sent. The first row
    // interrupts a run whose step 3 stays silent, so no cycle is complete. The next two stop short
    // of the 100 cycles or eight hours asked for. The last has complete cycles and no end to
    // reach, and it alone passes.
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
        // The predicate is judged on the device's side, so the signal comes at a known point of
        // the exchange and not after a guessed delay.
        ASSERT_TRUE(device->waitFor(row.signalWhen, std::chrono::seconds(30)));
        child->signal(SIGINT);
        const Result r = finish();
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        // The cancel is the one entry in all four rows. Even the silent step 3 logs no time-out,
        // because its request was still waiting when the signal came.
        EXPECT_EQ(entries(r.out), std::vector<std::string>{"Abbruch"});
        EXPECT_NE(r.out.find("exit status:   " + std::to_string(row.status)), std::string::npos)
            << r.out;
        // Stopped and released before the next row, since startDevice() builds the new device on
        // the same pty before it lets go of the old one.
        device->stop();
        device.reset();
    }
}

TEST_F(CliRun, DurationsBeyondAnIntOfMillisecondsLastTheirWholeTime) {
    startDevice();
    // In a 32-bit int, 4294968 s are 4294968000 ms, which is 2^32 + 704 and would wrap to 704 ms.
    // 597 h are 2149200000 ms, just above the largest value of 2147483647, and would turn
    // negative. Either would end the run before its third cycle.
    for (const char* duration : {"4294968s", "597h"}) {
        SCOPED_TRACE(duration);
        // The cycle limit ends the run, so the test need not wait for the duration. Three full
        // cycles show that the duration did not cut in early.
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
        "Falsche Antwort 2: " + tolv::escapeControls(devsim::corruptReply(tolv::kReply2));
    // The first row closes standard input and output, the second standard error as well. A newly
    // opened descriptor gets the lowest free number, so without precautions the program's own
    // files would land on 0, 1 or 2.
    for (const char* closing : {"<&- >&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const std::string logFile = dir.file("closed.log");
        // The program appends to its log, so a file left by the first pass would double the
        // entries counted in the second.
        std::filesystem::remove(logFile);
        // An exec without a command applies its redirections to the shell itself, and the program
        // started by the second exec inherits the closed files.
        const Result r = runInShell(std::string("exec ") + closing + ";",
                                    {"--port", pty.slavePath(), "--cycles", "3", "--log", logFile});
        // The wrong replies decide the status, not the closed files. With nowhere to write its
        // output, the program is judged by its log file.
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string log = testsupport::readFile(logFile);
        // entries() works on the log as well, since it holds the same lines as the output: one
        // wrong reply in each of the three cycles.
        EXPECT_EQ(entries(log), std::vector<std::string>(3, wrong)) << log;
        EXPECT_NE(log.find("cycles:        3 (0 right)"), std::string::npos) << log;
    }
}

TEST_F(CliRun, ALogFileThatFailsIsReportedOnceAndIsNoPass) {
    startDevice();
    const std::string full = dir.file("full.log");
    // 4096 bytes are more than one block of `ulimit -f`, whether the shell counts in 512 or 1024
    // bytes, so appending even one byte goes past the limit.
    testsupport::writeFile(full, std::string(4096, 'x'));
    // `shell` runs before the program and may be empty; `reason` is the system's own text for the
    // error, which the program repeats in its message and in the summary.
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
        const Result r = runInShell(
            row.shell, {"--port", pty.slavePath(), "--cycles", "2", "--log", row.logFile});
        // Status 4 tells a failed log from a failed run. The program has to survive the file-size
        // limit to return it, as the default action of SIGXFSZ would end the process.
        EXPECT_EQ(r.status, 4) << r.err;
        // The whole of standard error is compared, so a second message for a later failed write
        // would fail the test.
        EXPECT_EQ(r.err, "tolvaroch-cli: cannot write the log file \"" + row.logFile +
                             "\": " + row.reason + "\n");
        // The failing log does not cut the run short: both cycles are polled and are right, and
        // the output still gets its complete summary.
        EXPECT_NE(r.out.find("cycles:        2 (2 right)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("log file:      not written completely: ") + row.reason +
                             "\nexit status:   4\n"),
                  std::string::npos)
            << r.out;
    }
    // Nothing of the refused writes reached the file, and it was not truncated when it was opened.
    EXPECT_EQ(testsupport::readFile(full), std::string(4096, 'x'));
}

// Each is refused at once, before a request is written or an output file touched.
TEST_F(CliRun, PortsAndOutputFilesThatCannotBeUsedAreRefusedAtOnce) {
    startDevice();
    const std::string fifo = dir.file("fifo");
    // A FIFO that nobody reads blocks a plain open for writing, so it has to be recognised by its
    // type before it is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string port = pty.slavePath();
    // The links check that files are compared by what they lead to, not by the name given on the
    // command line.
    const std::string portLink = dir.file("port-link");
    std::filesystem::create_symlink(port, portLink);
    const std::string ttyLink = dir.file("tty-link");
    std::filesystem::create_symlink("/dev/tty", ttyLink);
    const std::string kept = dir.file("kept.xml");
    const std::string keptLink = dir.file("kept-link.xml");
    std::filesystem::create_symlink(kept, keptLink);
    // Only the name is made here. The file must not exist after any of the rows.
    const std::string fresh = dir.file("fresh.log");
    // A new session whose shell opens the pty first: it becomes the controlling terminal.
    const std::vector<std::string> ownTerminal = {
        "/usr/bin/setsid", "-w", "/bin/sh", "-c",
        "exec 3<>" + port + "; exec 3>&-; exec \"$0\" \"$@\""};
    // Puts the usual port and cycle count in front of a row's own options. Rows that name another
    // port write out their arguments in full.
    const auto runOf = [&port](std::vector<std::string> more) {
        more.insert(more.begin(), {"--port", port, "--cycles", "1"});
        return more;
    };
    // `before` places the program in a particular terminal setting and is empty where that does
    // not matter. `says` is a part of the message expected on standard error, so a row can pin
    // down as much of it as it needs.
    const struct {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {"standard input",
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" <" + port},
         runOf({}),
         "is the terminal this program runs in"},
        {"the controlling terminal", ownTerminal, runOf({}),
         "is the terminal this program runs in"},
        {"/dev/tty as the port",
         ownTerminal,
         {"--port", "/dev/tty", "--cycles", "1"},
         "--port \"/dev/tty\" is the terminal of whichever program opens it"},
        {"a link to /dev/tty as the port",
         ownTerminal,
         {"--port", ttyLink, "--cycles", "1"},
         "is the terminal of whichever program opens it"},
        {"a FIFO as the log", {}, runOf({"--log", fifo}), "neither a regular file nor a device"},
        {"a FIFO as the JUnit file",
         {},
         runOf({"--junit", fifo}),
         "cannot open the JUnit file \"" + fifo + "\": neither a regular file nor a device"},
        {"a FIFO as the timeline",
         {},
         runOf({"--timeline", fifo}),
         "cannot open the timeline file \"" + fifo + "\": neither a regular file nor a device"},
        {"a FIFO as the report",
         {},
         runOf({"--report", fifo}),
         "cannot open the report file \"" + fifo + "\": neither a regular file nor a device"},
        {"a folder as the report",
         {},
         runOf({"--report", folder}),
         "cannot open the report file \"" + folder + "\": neither a regular file nor a device"},
        {"the port as the log",
         {},
         runOf({"--log", port}),
         "--log \"" + port + "\" is the port \"" + port + "\" the run polls"},
        {"the port as the JUnit file", {}, runOf({"--junit", port}), "is the port"},
        {"the port as the timeline", {}, runOf({"--timeline", port}), "is the port"},
        {"a link to the port as the report",
         {},
         runOf({"--report", portLink}),
         "--report \"" + portLink + "\" is the port \"" + port + "\" the run polls"},
        {"one file as report and JUnit file",
         {},
         runOf({"--report", kept, "--junit", kept}),
         "--junit \"" + kept + "\" and --report \"" + kept + "\" name the same file"},
        {"one file as report and log",
         {},
         runOf({"--report", kept, "--log", kept}),
         "--log \"" + kept + "\" and --report \"" + kept + "\" name the same file"},
        {"one file, through a link, as JUnit file and timeline",
         {},
         runOf({"--junit", kept, "--timeline", keptLink}),
         "--junit \"" + kept + "\" and --timeline \"" + keptLink + "\" name the same file"},
        {"one new file twice, as log and report",
         {},
         runOf({"--log", fresh, "--report", dir.file("./fresh.log")}),
         "name the same file"},
        // Found only by opening it: the files opened before it are left as they were.
        {"a report that cannot be made after the JUnit file and the log",
         {},
         runOf({"--junit", kept, "--log", fresh, "--report", dir.file("none/run.html")}),
         "cannot open the report file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Written anew for each row, so that damage done by one row is not carried over to the
        // next.
        testsupport::writeFile(kept, "an earlier report");
        launch(row.args, row.before);
        const Result r = finish(20000);  // a FIFO without a reader would block for ever
        // These are all usage errors: status 2, the reason on standard error and nothing on
        // standard output, where a summary would be expected of a run.
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // In the last row the JUnit file and the log come before the report that fails, so this
        // also shows that opening an output does not empty it while the run can still be refused.
        EXPECT_EQ(testsupport::readFile(kept), "an earlier report");
        // For the same reason a log that did not exist before has to be gone again, or not have
        // been made, when a later file is refused.
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    // The device was running through all the rows and would have counted a single stray request.
    EXPECT_EQ(device->counters().totalRequests(), 0);

    // A device such as /dev/null is an output still, and may take several.
    const Result r = run(runOf({"--log", "/dev/null", "--junit", "/dev/null"}));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliRun, ABusyPortEndsWithStatus3AndTheReason) {
    // O_NOCTTY keeps the pty from becoming the test's own controlling terminal, and O_NONBLOCK
    // keeps the open from waiting on the line.
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // An flock belongs to the open file, so the lock lasts until the descriptor is closed after
    // the run. LOCK_NB makes the test fail at once if somebody else holds it.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result r = run({"--port", pty.slavePath(), "--cycles", "1"});
    ::close(holder);
    // No device is started: the run has to end at opening the port, with a status of its own that
    // differs from the 2 of a usage error.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot open port \"" + pty.slavePath() + "\""), std::string::npos)
        << r.err;
    // A single port that was not opened has no summary, since there was no run to sum up.
    EXPECT_EQ(r.out.find("--- summary"), std::string::npos) << r.out;
}

// The pseudo-terminal is made the console of a fake sysfs: the machine's own console is never
// near the test.
TEST_F(CliRun, TheSystemConsoleIsRefusedUnlessForced) {
    startDevice();
    struct stat st {};
    // The fake sysfs needs the device number of the pty, because that number is what ties the name
    // listed as the console to the port given by its path.
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    const std::filesystem::path sys = dir.path() / "sys/class/tty";
    std::filesystem::create_directories(sys / "console");
    std::filesystem::create_directories(sys / "ttyFAKE0");
    // The list names two consoles, and the pty's made-up name is the second, so reading the first
    // alone would miss it.
    testsupport::writeFile(sys / "console/active", "tty0 ttyFAKE0\n");
    testsupport::writeFile(sys / "ttyFAKE0/dev", std::to_string(major(st.st_rdev)) + ":" +
                                                     std::to_string(minor(st.st_rdev)) + "\n");
    // The variable leads the program to the fake folder. It is passed to the child alone, and the
    // test's own environment stays as it was.
    const std::vector<std::string> env = {"TOLVAROCH_SYS_CLASS_TTY=" + sys.string()};

    // The refusal comes before the port is polled, with a message that names the way round it. The
    // whole text is compared because it has to tell the user what to do.
    Result r = run({"--port", pty.slavePath(), "--cycles", "1"}, {}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvaroch-cli: --port \"" + pty.slavePath() +
                         "\" is the system console; give --force to poll it all the same\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(device->counters().totalRequests(), 0);

    // The same console with --force: the check is passed over and the cycle runs as on another
    // port.
    r = run({"--port", pty.slavePath(), "--cycles", "1", "--force"}, {}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cycles:        1 (1 right)"), std::string::npos) << r.out;

    // Not the console there: no --force needed.
    testsupport::writeFile(sys / "console/active", "tty0\n");
    // The pty's entry under ttyFAKE0 is still there, but the list of active consoles no longer
    // names it, and the list is what counts.
    r = run({"--port", pty.slavePath(), "--cycles", "1"}, {}, env);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliRun, APortNameIsOpenedUnderDev) {
    // No device is needed, as the name has no counterpart under /dev. The error shows the name as
    // it was given and the system's reason for the failed open.
    const Result r = run({"--port", "ttyTOLVNONE7", "--cycles", "1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot open port \"ttyTOLVNONE7\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(CliRun, UsageHelpAndVersion) {
    // A usage error names the missing option and points to --help, and leaves standard output
    // empty so that a script reading it gets nothing.
    Result r = run({"--cycles", "3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--port is missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // Help that was asked for is no error: it goes to standard output with status 0, and it
    // explains the exit statuses.
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tolvaroch-cli --port NAME|PATH", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    EXPECT_NE(r.out.find("--force"), std::string::npos);

    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tolvaroch-cli " + std::string(tolv::kVersion) + "\n");

    // The missing folder is found before the run starts, so no device has to answer on this port.
    r = run({"--port", pty.slavePath(), "--log", dir.file("no/such/dir/run.log")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open the log file"), std::string::npos) << r.err;

    r = run({"--list"});  // the machine's ports, whatever they are; never a pty
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("pts"), std::string::npos) << r.out;
}

// The profile folders of a run are the program's and the user's: here the user's, through
// XDG_CONFIG_HOME.
TEST_F(CliRun, ListsAndPrintsTheProfilesOfItsFolders) {
    // Below the folder that XDG_CONFIG_HOME names, profiles lie in tolvaroch/profiles. The files
    // are deliberately of four kinds: one valid, one of another version, one with a NUL byte and
    // one that is no file at all.
    const std::filesystem::path folder = dir.path() / "config" / "tolvaroch" / "profiles";
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder / "quiet.ini", testsupport::silenceProfileText());
    testsupport::writeFile(folder / "broken.ini", "[Profile]\nVersion=2\n");
    // The length is given because the text holds a NUL: 10 + 10 characters for the first two lines
    // and 8 for "Na\0me=x\n" make 28. Taken as a plain C string it would end after "Na".
    testsupport::writeFile(folder / "nul.ini", std::string("[Profile]\nVersion=1\nNa\0me=x\n", 28));
    // Never opened: a FIFO opened to read would wait for a writer.
    ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir.path() / "config").string()};

    Result r = run({"--list-profiles"}, {}, env);
    // Broken profiles do not make the listing fail. Each is shown with its reason in place of its
    // bare path, so one bad file cannot hide the others.
    EXPECT_EQ(r.status, 0) << r.err;
    // The built-in profile comes first and the rest follow by name, not in the order in which the
    // files were made. Errors give file and line, and the NUL byte is shown as <NUL> so that the
    // output stays readable text.
    EXPECT_EQ(r.out,
              "builtin\t(built-in)\n"
              "broken\t" +
                  (folder / "broken.ini").string() +
                  ":2: unknown Version=2: this program reads version 1\n"
                  "fifo\t" +
                  (folder / "fifo.ini").string() +
                  ": a FIFO (named pipe), no file\n"
                  "nul\t" +
                  (folder / "nul.ini").string() +
                  ":3: unknown key Na<NUL>me in [Profile]\n"
                  "quiet\t" +
                  (folder / "quiet.ini").string() + "\n");

    // A profile that cannot be listed properly cannot be printed either, and the reason is the
    // same as in the list.
    r = run({"--print-profile", "fifo"}, {}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find((folder / "fifo.ini").string() + ": a FIFO (named pipe), no file"),
              std::string::npos)
        << r.err;

    // A profile is asked for by its file's name without .ini. It is printed exactly as the
    // helper's text has it.
    r = run({"--print-profile", "quiet"}, {}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testsupport::silenceProfileText());
    // Without a name the option prints the built-in profile, which gives a user a complete text to
    // start from.
    r = run({"--print-profile"}, {}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tolv::printProfile(tolv::builtinProfile()));

    // For an unknown name the message lists the folders that were searched, among them the user's
    // own.
    r = run({"--print-profile", "loud"}, {}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tolvaroch-cli: no profile named \"loud\" in: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(folder.string()), std::string::npos) << r.err;
    r = run({"--print-profile", "broken"}, {}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvaroch-cli: " + (folder / "broken.ini").string() +
                         ":2: unknown Version=2: this program reads version 1\n");
}

// Another device's profile, chosen by its file, with its speed replaced: the run polls its four
// steps and the summary and the session file count and name them.
TEST_F(CliRun, AProfileFileRunsItsDeviceWithTheOverridesApplied) {
    const std::string file = dir.file("scale.ini");
    testsupport::writeFile(file, testsupport::scaleProfileText());
    devsim::Options options;
    // The device is given the profile parsed from the very text that the program reads from the
    // file, so both sides agree on the requests and replies. The dereference needs a profile that
    // parses.
    options.profile = *tolv::parseProfile(testsupport::scaleProfileText(), file).profile;
    options.corruptSteps = {4};
    startDevice(options);
    // The option has to win over the speed in the file, which the start line of the session file
    // shows further down.
    const Result r =
        run({"--port", pty.slavePath(), "--profile", file, "--baud", "38400", "--cycles", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> shown = entries(r.out);
    ASSERT_EQ(shown.size(), 2u) << r.out;
    for (const std::string& entry : shown)
        EXPECT_EQ(entry.rfind("Falsche Antwort 4: <STX>s", 0), 0u) << entry;
    const auto out = lines(r.out);
    // Looks for a whole line, so "requests:      8" cannot be satisfied by a longer number that
    // begins with 8.
    const auto has = [&out](const std::string& line) {
        return std::find(out.begin(), out.end(), line) != out.end();
    };
    // Two cycles of four steps are eight requests. Step 4 is wrong twice, which leaves six right
    // replies, and the counts by step now have four places.
    EXPECT_TRUE(has("requests:      8")) << r.out;
    EXPECT_TRUE(has("right replies: 6")) << r.out;
    EXPECT_TRUE(has("wrong replies: 2 (step 1: 0, step 2: 0, step 3: 0, step 4: 2)")) << r.out;
    EXPECT_TRUE(has("time-outs:     0 (step 1: 0, step 2: 0, step 3: 0, step 4: 0)")) << r.out;
    // The speed is the one from the command line, while 7O2 and the period of 250 ms come from the
    // profile. Unlike a run with the built-in profile, this one also names the profile.
    EXPECT_EQ(sessionFileTexts().front(), "Run started: port " + pty.slavePath() +
                                              ", 38400 7O2, profile Scale, every 250 ms, "
                                              "Tolvaroch " +
                                              std::string(tolv::kVersion));
    // The device understood all it was sent, so the program did use the requests of this profile
    // and not those of the built-in one.
    EXPECT_EQ(device->counters().unknownRequests, 0);

    const std::string broken = dir.file("broken.ini");
    // The wrong value is on the fifth line of this text, and the error has to point there:
    // [Profile], Version, Name, [Line], Speed.
    testsupport::writeFile(broken, "[Profile]\nVersion=1\nName=x\n[Line]\nSpeed=fast\n");
    const Result bad = run({"--port", pty.slavePath(), "--profile", broken});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("tolvaroch-cli: " + broken + ":5: ", 0), 0u) << bad.err;
}

// A device that corrupts one reply: step 2 of the second cycle, its fifth request.
devsim::Options oneWrongReplyInCycle2() {
    devsim::Options options;
    // Requests are counted from 1: 1 to 3 are the first cycle and 4 to 6 the second, so 5 is its
    // middle step. The count belongs to one device, so a test that needs the error again starts a
    // new one.
    options.replyPlan = [](int, int request) {
        devsim::ReplyAction action;
        action.corrupt = request == 5;
        return action;
    };
    return options;
}

TEST_F(CliRun, CriteriaDecideTheExitStatusAndTheSummaryNamesWhatFailed) {
    // All rows face the same single error. In three cycles it is a rate of 1/3, or 33.33 %, which
    // is within 34 and beyond 33.3. Stopping on an error ends the 100 cycles at the second one,
    // but an error that --max-wrong permits does not stop the run, and a limit on time-outs does
    // not loosen the one on wrong replies.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* cycles;
        const char* verdict;
    } rows[] = {
        {"no limits",
         {"--cycles", "3"},
         1,
         "3 (2 right)",
         "fail: wrong replies: at most 0 (1 wrong reply)"},
        {"one wrong reply allowed",
         {"--cycles", "3", "--max-wrong", "1"},
         0,
         "3 (2 right)",
         "pass"},
        {"a time-out limit allows no wrong reply",
         {"--cycles", "3", "--max-timeouts", "5"},
         1,
         "3 (2 right)",
         "fail: wrong replies: at most 0 (1 wrong reply)"},
        {"within the rate", {"--cycles", "3", "--max-error-rate", "34"}, 0, "3 (2 right)", "pass"},
        {"past the rate",
         {"--cycles", "3", "--max-error-rate=33.3"},
         1,
         "3 (2 right)",
         "fail: error rate: at most 33.3 % (1 error in 3 cycles: 33.33 %)"},
        {"stopped at the first error",
         {"--cycles", "100", "--stop-on-error"},
         1,
         "2 (1 right)",
         "fail: wrong replies: at most 0 (1 wrong reply)"},
        {"an allowed error does not stop the run",
         {"--cycles", "3", "--max-wrong", "1", "--stop-on-error"},
         0,
         "3 (2 right)",
         "pass"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh device starts counting its requests at 1 again, so the fifth request falls into
        // the second cycle in each row.
        startDevice(oneWrongReplyInCycle2());
        std::vector<std::string> args = {"--port", pty.slavePath()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        // The line feeds on both sides make this a match of the complete line.
        EXPECT_NE(r.out.find(std::string("\ncycles:        ") + row.cycles + "\n"),
                  std::string::npos)
            << r.out;
        // The verdict has to be followed directly by the exit status, so the reason and the number
        // are checked as a pair and no further failed criterion can follow unnoticed.
        EXPECT_NE(r.out.find(std::string("\nverdict:       ") + row.verdict +
                             "\nexit status:   " + std::to_string(row.status) + "\n"),
                  std::string::npos)
            << r.out;
        // The old device has to let go of the pty before the next row builds one on it.
        device->stop();
        device.reset();
    }
}

// A run stopped on error logs the limit it broke, as the window does, after the wrong reply and
// before the summary.
TEST_F(CliRun, StopOnErrorLogsTheBrokenLimit) {
    startDevice(oneWrongReplyInCycle2());
    const Result r = run({"--port", pty.slavePath(), "--cycles", "100", "--stop-on-error"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto wrong = r.out.find("Falsche Antwort");
    // The blank in front is the end of the time stamp, so the message is a log entry of its own
    // and not a part of the summary.
    const auto stop = r.out.find(" Stop on error: wrong replies: at most 0 (1 wrong reply)\n");
    // The run ended with the cycle that had the error, the second of the 100 asked for.
    const auto summary = r.out.find("\ncycles:        2 (1 right)\n");
    ASSERT_NE(stop, std::string::npos) << r.out;
    EXPECT_LT(wrong, stop) << r.out;
    EXPECT_LT(stop, summary) << r.out;
    // A stop on error is the run's own decision and is not logged as a cancel, which is what a
    // signal causes.
    EXPECT_EQ(r.out.find("Abbruch"), std::string::npos) << r.out;
}

TEST_F(CliRun, ALostPortEndsTheRunWithStatus3) {
    devsim::Options options;
    options.hangupAfter = 1;
    startDevice(options);
    // The generous time-out limit and the long run take away the other reasons to fail, and
    // --no-reconnect makes the loss final. What remains is the lost port.
    const Result r = run({"--port", pty.slavePath(), "--cycles", "1000", "--max-timeouts", "1000",
                          "--json", "--no-reconnect"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const auto out = lines(r.out);
    ASSERT_FALSE(out.empty());
    std::vector<std::string> messages;
    // The last line is the summary object, which has no message, so the loop stops one short of
    // it. The check for an empty output above makes out.back() valid further down.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        messages.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(out[i]))
                               .object()
                               .value("message")
                               .toString()
                               .toStdString());
    }
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Error: COM Port lost"), messages.end())
        << r.out;
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(out.back()))
                                    .object()
                                    .value("summary")
                                    .toObject();
    EXPECT_EQ(summary.value("verdict").toString(), "fail");
    const QJsonArray failed = summary.value("failed").toArray();
    // Exactly one criterion failed, and it is the port: the requests left unanswered by the loss
    // are not held against the device as well.
    ASSERT_EQ(failed.size(), 1) << out.back();
    EXPECT_EQ(failed[0].toObject().value("criterion").toString(), "port");
    EXPECT_EQ(summary.value("exit_status").toInt(), 3);
    EXPECT_LT(summary.value("cycles").toInt(), 1000);  // it ended on the loss, not at its end
}

// The log entries of a --json run, and its summary.
struct JsonRun {
    std::vector<std::string> messages;
    QJsonObject summary;
};
// For the output of a run with one port and without --progress: an object with a "summary" key
// fills the summary, and any other is taken as a log entry.
JsonRun readJsonRun(const std::string& out) {
    JsonRun run;
    std::size_t start = 0;
    std::vector<QJsonObject> objects;
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        objects.push_back(
            QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(start, lf - start)))
                .object());
    }
    for (const QJsonObject& o : objects) {
        if (o.contains("summary"))
            run.summary = o.value("summary").toObject();
        else
            run.messages.push_back(o.value("message").toString().toStdString());
    }
    return run;
}

// The device unplugged in the middle of a run behind a link that follows it (devsim --link
// --unplug, the way a by-id link does): the run goes on, opens the port again once it is back
// and polls the device on its new pty.
TEST_F(CliRun, AnUnpluggedDeviceIsFoundAgainBehindItsLinkAndTheRunGoesOn) {
    const std::string link = dir.file("usb-Tolvaroch_Sim-if00-port0");
    // The simulator runs as a program of its own here, since the pty behind the link has to change
    // while the run goes on, which the fixture's fixed pty cannot do.
    testsupport::Child sim({DEVSIM_BINARY, "--link", link, "--unplug", "1500:2000"});
    // The simulator prints the link as its first line. Waiting for it makes sure that the port can
    // be opened before the program looks for it.
    ASSERT_EQ(sim.readLine(), link);
    // --max-outage accepts an outage of up to a minute, so the run may still pass although the
    // port was away.
    const Result r = run({"--port", link, "--cycles", "18", "--json", "--max-outage", "1m"});
    // The simulator is ended before its standard error is examined below, so that the text is
    // complete.
    EXPECT_EQ(sim.terminate(), 0) << sim.err();
    const JsonRun run = readJsonRun(r.out);
    // Gives the position of a message, or the number of messages if it is missing. A missing one
    // thus counts as later than all the others and fails the comparisons of order.
    const auto at = [&](const std::string& message) {
        return std::find(run.messages.begin(), run.messages.end(), message) - run.messages.begin();
    };
    // "Port back after " has 16 characters and " s" has 2, so more than 18 means that a duration
    // stands between them. Its value depends on the machine and is left open.
    const auto back = std::find_if(run.messages.begin(), run.messages.end(), [](const auto& m) {
        return m.rfind("Port back after ", 0) == 0 && m.size() > 18 &&
               m.substr(m.size() - 2) == " s";
    });
    ASSERT_NE(back, run.messages.end()) << r.out << sim.err();
    const auto lost = at("Error: COM Port lost");
    // The step the device was lost at, or 1 for the cycles begun while it was away.
    const auto timeOut =
        std::find_if(run.messages.begin(), run.messages.end(),
                     [](const auto& m) { return m.rfind("Timeout Antwort: ", 0) == 0; }) -
        run.messages.begin();
    // The order matters to a reader of the log: first the loss, then the time-outs it caused, then
    // the return.
    EXPECT_LT(lost, timeOut) << r.out;
    EXPECT_LT(timeOut, back - run.messages.begin()) << r.out;
    // The loss is reported once, not again for each attempt to open the port while it is away.
    EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), "Error: COM Port lost"), 1);

    // The new pty's device answered the requests after the return: two lives, the second busy.
    const auto devsimLines = lines(sim.err());
    ASSERT_EQ(devsimLines.size(), 2u) << sim.err();
    EXPECT_EQ(devsimLines[1].find("replies 0,"), std::string::npos) << sim.err();

    const QJsonObject outages = run.summary.value("outages").toObject();
    EXPECT_EQ(outages.value("count").toInt(), 1) << r.out;
    // At least one time-out was booked to the outage. How many there are depends on the moment at
    // which the device went away.
    EXPECT_GE(outages.value("time_outs").toInt(), 1) << r.out;
    EXPECT_FALSE(outages.value("away_at_end").toBool()) << r.out;
    EXPECT_GE(run.summary.value("right_cycles").toInt(), 2) << r.out;
    // Time-outs while the port was away are the outage's, not the device's.
    EXPECT_EQ(run.summary.value("verdict").toString(), "pass") << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Not reconnecting, the same unplug ends the run as a lost port, and nothing comes back.
TEST_F(CliRun, WithoutReconnectingAnUnpluggedDeviceEndsTheRun) {
    const std::string link = dir.file("usb-Tolvaroch_Sim-if00-port0");
    testsupport::Child sim({DEVSIM_BINARY, "--link", link, "--unplug", "1500:500"});
    ASSERT_EQ(sim.readLine(), link);
    const Result r = run({"--port", link, "--cycles", "18", "--json", "--no-reconnect"});
    // The program's run is over by now, so the simulator's exit status does not matter to this
    // test.
    sim.terminate();
    const JsonRun run = readJsonRun(r.out);
    EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), "Error: COM Port lost"), 1)
        << r.out;
    EXPECT_EQ(std::count_if(run.messages.begin(), run.messages.end(),
                            [](const auto& m) { return m.rfind("Port back", 0) == 0; }),
              0)
        << r.out;
    // Without reconnecting a loss is the end of the run and not an outage, so the summary has no
    // such part at all.
    EXPECT_FALSE(run.summary.contains("outages")) << r.out;
    EXPECT_EQ(run.summary.value("exit_status").toInt(), 3) << r.out;
    EXPECT_EQ(r.status, 3) << r.out << r.err;
}

// With no criterion of its own, an outage fails the run however short it was, whatever other
// limits are given; line settings the driver refused fail it always. Exit status 1, the failed
// criterion named.
TEST_F(CliRun, AnOutageOrRefusedLineSettingsFailARunWithoutACriterionForThem) {
    // Collects the names of the failed criteria in the order of the summary. Comparing the whole
    // list shows that no other criterion failed along with the expected one.
    const auto failed = [](const JsonRun& run) {
        std::vector<std::string> ids;
        for (const auto& c : run.summary.value("failed").toArray())
            ids.push_back(c.toObject().value("criterion").toString().toStdString());
        return ids;
    };
    {
        // The simulator lives in a block of its own and is gone before the second half, which uses
        // the fixture's device and pty.
        const std::string link = dir.file("usb-Tolvaroch_Sim-if00-port0");
        testsupport::Child sim({DEVSIM_BINARY, "--link", link, "--unplug", "1500:1000"});
        ASSERT_EQ(sim.readLine(), link);
        // --max-wrong is given to show that a limit on something else does not excuse an outage.
        // There is no --max-outage, so even a short one counts.
        const Result r = run({"--port", link, "--cycles", "10", "--json", "--max-wrong", "5"});
        sim.terminate();
        const JsonRun run = readJsonRun(r.out);
        EXPECT_EQ(failed(run), std::vector<std::string>{"max_outage"}) << r.out;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
    }
    startDevice();
    // The run is polled to its end in spite of the refused speed. The list holds line_settings
    // alone, so the replies themselves met their limits.
    const Result r = run({"--port", pty.slavePath(), "--baud", "12345", "--cycles", "2", "--json"});
    const JsonRun refused = readJsonRun(r.out);
    EXPECT_EQ(failed(refused), std::vector<std::string>{"line_settings"}) << r.out;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
}

// The report read by a JUnit reader outside this program (tests/junit_check.py, Python's XML
// parser), which also checks the counts and attributes CI systems rely on.
QJsonArray checkedSuites(const std::string& file) {
    testsupport::Child check({PYTHON3_EXECUTABLE, JUNIT_CHECK_SCRIPT, file});
    // EXPECT is used because the function returns a value. If the checker fails, its message is
    // shown, and the caller's own expectations fail on the empty result.
    const int status = check.wait(30000);
    EXPECT_EQ(status, 0) << check.err();
    return QJsonDocument::fromJson(QByteArray::fromStdString(check.out()))
        .object()
        .value("suites")
        .toArray();
}

// For runs with one port, whose report has to hold exactly one suite. Were there none, the result
// would be an empty object.
QJsonObject checkedReport(const std::string& file) {
    const QJsonArray suites = checkedSuites(file);
    EXPECT_EQ(suites.size(), 1);
    return suites.first().toObject();
}

TEST_F(CliRun, TheJUnitReportOfARunWithWrongRepliesShowsTheFirstOneAligned) {
    devsim::Options options;
    options.corruptSteps = {2};
    startDevice(options);
    const std::string report = dir.file("report.xml");
    const Result r = run({"--port", pty.slavePath(), "--cycles", "2", "--junit", report});
    EXPECT_EQ(r.status, 1) << r.err;
    const QJsonObject suite = checkedReport(report);
    EXPECT_EQ(suite.value("name").toString().toStdString(), "tolvaroch-cli " + pty.slavePath());
    // The ten test cases are the steps and the criteria together, and the criteria that were met
    // are listed as well as those that failed.
    EXPECT_EQ(suite.value("tests").toInt(), 10);
    EXPECT_EQ(suite.value("failures").toInt(), 3);  // step 2, no right cycle, wrong replies
    EXPECT_EQ(suite.value("errors").toInt(), 0);
    EXPECT_GT(suite.value("time").toDouble(), 0.0);
    EXPECT_TRUE(
        QDateTime::fromString(suite.value("timestamp").toString(), Qt::ISODateWithMs).isValid());
    std::vector<std::string> failed;
    QJsonObject step2;
    for (const auto& value : suite.value("cases").toArray()) {
        const QJsonObject c = value.toObject();
        // A case without a failure has to carry an explicit null. A missing key would be undefined
        // in Qt, which is not null, and would be counted as failed here.
        if (!c.value("failure").isNull())
            failed.push_back(c.value("name").toString().toStdString());
        if (c.value("name").toString() == "step 2")
            step2 = c.value("failure").toObject();
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"step 2", "a complete cycle of right replies",
                                                "wrong replies: at most 0"}));
    EXPECT_EQ(step2.value("message").toString(), "2 wrong replies");
    EXPECT_EQ(step2.value("type").toString(), "wrong_reply");
    const std::string text = step2.value("text").toString().toStdString();
    // The expected comparison comes from the same function as the report's text, so the test
    // checks that it is in place and complete and does not repeat its layout.
    const std::string comparison = tolv::describeWrongReply(
        tolv::WrongReply{2, tolv::kReply2, devsim::corruptReply(tolv::kReply2)});
    // The text opens with the request that was answered wrongly and the time of the first wrong
    // reply. As the time varies, the check ends after the "20" of the year.
    EXPECT_EQ(text.rfind("request:  <EOT>0119T10102141<ENQ><CR><LF>\nfirst wrong reply, at 20", 0),
              0u)
        << text;
    // Guards the unsigned subtraction in the next line against a text shorter than the comparison.
    ASSERT_GE(text.size(), comparison.size());
    EXPECT_EQ(text.substr(text.size() - comparison.size()), comparison) << text;
    EXPECT_NE(text.find("received: " + tolv::escapeControls(devsim::corruptReply(tolv::kReply2))),
              std::string::npos)
        << text;
    // The suite's output carries the summary too, so a reader of the report does not need the
    // program's own output.
    EXPECT_NE(suite.value("system_out").toString().toStdString().find("verdict:       fail"),
              std::string::npos);
}

TEST_F(CliRun, APortThatDoesNotOpenStillLeavesAJUnitReportWithAnError) {
    const std::string report = dir.file("report.xml");
    const Result r = run({"--port", "ttyTOLVNONE7", "--cycles", "1", "--junit", report});
    EXPECT_EQ(r.status, 3) << r.err;
    const QJsonObject suite = checkedReport(report);
    // JUnit tells errors from failures: a port that did not open is an error of the run and not a
    // wrong answer from the device.
    EXPECT_EQ(suite.value("errors").toInt(), 1);
    for (const auto& value : suite.value("cases").toArray()) {
        const QJsonObject c = value.toObject();
        // The equality works both ways: the port's case has to have the error, and no other case
        // may have one.
        EXPECT_EQ(!c.value("error").isNull(),
                  c.value("name").toString() == "the port stayed usable")
            << c.value("name").toString().toStdString();
    }
}

TEST_F(CliRun, TheJUnitCheckerRefusesWhatCISystemsWouldNotRead) {
    // The checker itself is tested, since a checker that accepts everything would make the report
    // tests worthless. Each text has one defect: it is cut off, its count of two does not match
    // its single case, the time is missing, a failure has no message, or it holds the byte 2,
    // which XML 1.0 forbids.
    const struct {
        const char* what;
        const char* xml;
    } rows[] = {
        {"not XML", "<testsuite tests=\"1\""},
        {"a count that does not add up",
         "<testsuite tests=\"2\" failures=\"0\" errors=\"0\" time=\"1\">"
         "<testcase classname=\"c\" name=\"n\" time=\"0\"/></testsuite>"},
        {"no time",
         "<testsuite tests=\"1\" failures=\"0\" errors=\"0\">"
         "<testcase classname=\"c\" name=\"n\" time=\"0\"/></testsuite>"},
        {"a failure without a message",
         "<testsuite tests=\"1\" failures=\"1\" errors=\"0\" time=\"1\">"
         "<testcase classname=\"c\" name=\"n\" time=\"0\"><failure/></testcase></testsuite>"},
        {"a control byte",
         "<testsuite tests=\"0\" failures=\"0\" errors=\"0\" time=\"1\">\x02</testsuite>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = dir.file("bad.xml");
        testsupport::writeFile(file, row.xml);
        testsupport::Child check({PYTHON3_EXECUTABLE, JUNIT_CHECK_SCRIPT, file});
        EXPECT_EQ(check.wait(30000), 1) << check.err();
    }
}

// The HTML report of a run with more wrong replies than it shows, read by Python's HTML and XML
// parsers (tests/report_check.py, which also refuses scripts and external resources): the
// verdict, the port, the steps' counts and the first 20 wrong replies aligned. A name that cannot
// be written is a usage error before the run.
TEST_F(CliRun, TheHtmlReportShowsTheVerdictStepsAndTheFirstWrongRepliesAligned) {
    devsim::Options options;
    // Steps 1 and 3 are wrong in each of the 12 cycles. That makes 24 wrong replies, four more
    // than the report shows.
    options.corruptSteps = {1, 3};
    startDevice(options);
    const std::string report = dir.file("report.html");
    const Result r = run({"--port", pty.slavePath(), "--cycles", "12", "--report", report});
    EXPECT_EQ(r.status, 1) << r.err;
    testsupport::Child check({PYTHON3_EXECUTABLE, REPORT_CHECK_SCRIPT, report});
    ASSERT_EQ(check.wait(30000), 0) << check.err();
    const QJsonObject page =
        QJsonDocument::fromJson(QByteArray::fromStdString(check.out())).object();
    EXPECT_TRUE(page.value("verdict").toString().startsWith("fail: ")) << check.out();

    // The rows of all the page's tables go into one map, so a row can be looked up by its heading
    // or by its step number without knowing which table it is in.
    std::map<std::string, std::vector<std::string>> rows;  // by the first cell
    for (const auto& value : page.value("rows").toArray()) {
        std::vector<std::string> cells;
        for (const auto& cell : value.toArray())
            cells.push_back(cell.toString().toStdString());
        // A row without cells has no first cell to be filed under, and front() on an empty vector
        // is undefined.
        if (!cells.empty())
            rows[cells.front()] = cells;
    }
    EXPECT_EQ(rows["Port"].at(1), pty.slavePath());
    EXPECT_EQ(rows["Wrong replies"].at(1), "24");
    // Step, request, requests, right, wrong, time-outs, then the reply times.
    for (const auto& [step, right] : {std::pair{"1", false}, {"2", true}, {"3", false}}) {
        const std::vector<std::string>& cells = rows[step];
        // Six cells describe the step and six its reply times, of which the first, at index 6, is
        // the number of replies timed.
        ASSERT_EQ(cells.size(), 12u) << step;
        EXPECT_EQ(cells[2], "12") << step;
        EXPECT_EQ(cells[3], right ? "12" : "0") << step;
        EXPECT_EQ(cells[4], right ? "0" : "12") << step;
        EXPECT_EQ(cells[5], "0") << step;
        EXPECT_EQ(cells[6], "12") << step;  // every reply timed, right or wrong
    }

    const QJsonArray replies = page.value("replies").toArray();
    // The list is cut at 20, while the count above still gives all 24.
    ASSERT_EQ(replies.size(), 20);
    for (int i = 0; i < replies.size(); ++i) {
        // Steps 1 and 3 take turns in going wrong, so the entries with an even index belong to
        // step 1 and the others to step 3.
        const tolv::Bytes& expected = i % 2 == 0 ? tolv::kReply1 : tolv::kReply3;
        EXPECT_EQ(replies[i].toString().toStdString(),
                  tolv::describeWrongReply(
                      {i % 2 == 0 ? 1 : 3, expected, devsim::corruptReply(expected)}))
            << i;
    }

    const Result bad = run({"--port", pty.slavePath(), "--cycles", "1", "--report",
                            dir.file("no-such-folder/report.html")});
    // As with the timeline, a report that cannot be made is refused with status 2 and not
    // discovered after the run.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("cannot open the report file"), std::string::npos) << bad.err;
}

TEST_F(CliRun, ProgressLinesComeBetweenTheEntriesAsTextAndAsJson) {
    startDevice();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"--port", pty.slavePath(), "--cycles",
                                         "5",      "--progress",    "1s"};
        if (json)
            args.emplace_back("--json");
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto out = lines(r.out);
        int progressLines = 0;
        std::int64_t lastCycles = 0;
        // The last line is left out, as it is the summary in JSON. In text the summary has many
        // lines, and the loop ends at its heading instead.
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            // A line from which no count can be read leaves -1, which then fails the comparison
            // with the previous count.
            std::int64_t cycles = -1;
            if (json) {
                const QJsonObject progress =
                    QJsonDocument::fromJson(QByteArray::fromStdString(out[i]))
                        .object()
                        .value("progress")
                        .toObject();
                // The device is right, so no log entries are mixed in, and each line before the
                // summary has to be a progress object.
                ASSERT_FALSE(progress.isEmpty()) << out[i];
                EXPECT_TRUE(
                    QDateTime::fromString(progress.value("time").toString(), Qt::ISODateWithMs)
                        .isValid());
                EXPECT_EQ(progress.value("wrong_replies").toArray(), QJsonArray({0, 0, 0}));
                EXPECT_EQ(progress.value("time_outs").toArray(), QJsonArray({0, 0, 0}));
                EXPECT_TRUE(progress.value("elapsed_s").isDouble());
                cycles = progress.value("cycles").toInteger(-1);
                // The cycle under way is right once its third reply came.
                EXPECT_LE(progress.value("right_cycles").toInteger(), cycles);
                // No reply is wrong here, so the right cycles can lag behind the cycles by one at
                // most, the one still under way.
                EXPECT_GE(progress.value("right_cycles").toInteger(), cycles - 1);
            } else {
                if (out[i] == "--- summary")
                    break;
                unsigned long long n = 0;
                unsigned long long right = 0;
                // The first nine characters are the time stamp. The result of 2 means that both
                // numbers were read, so the wording up to the second one is as expected.
                ASSERT_EQ(std::sscanf(out[i].c_str() + 9,
                                      "--- progress: cycles %llu (%llu right), right replies", &n,
                                      &right),
                          2)
                    << out[i];
                EXPECT_NE(out[i].find(", wrong replies 0, time-outs 0, elapsed "),
                          std::string::npos)
                    << out[i];
                cycles = static_cast<std::int64_t>(n);
            }
            // Progress must not go backwards. Equal values are allowed, since two lines can fall
            // into the same cycle.
            EXPECT_GE(cycles, lastCycles);
            lastCycles = cycles;
            ++progressLines;
        }
        // Five cycles take at least two seconds of the poll timer's beat.
        EXPECT_GE(progressLines, 2) << r.out;
        EXPECT_LE(lastCycles, 5);
    }
}

// ---------------------------------------------------------------------------------------------
// Several ports in one run

// A second simulated device beside the fixture's.
class CliPorts : public CliRun {
  protected:
    // Its own device is stopped first and the fixture's by the base class. Overriding without that
    // call would leave the first one running.
    void TearDown() override {
        if (other)
            other->stop();
        CliRun::TearDown();
    }
    void startOther(devsim::Options options = {}) {
        other = std::make_unique<devsim::Device>(otherPty, options);
        other->start();
    }

    // The session files the run left, by the port their run polled.
    std::map<std::string, std::string> sessionFilesByPort() const {
        // The files are keyed by the port that their text names, so the tests depend neither on
        // the files' names nor on the order in which the folder lists them.
        std::map<std::string, std::string> out;
        for (const auto& item : std::filesystem::directory_iterator(dir.file("state/tolvaroch"))) {
            if (item.path().extension() != ".log")
                continue;
            const std::string text = testsupport::readFile(item.path().string());
            const std::string head = "Run started: port ";
            // The head is searched for and not expected at the very start, because the line begins
            // with its time stamp.
            const std::size_t at = text.find(head);
            EXPECT_NE(at, std::string::npos) << text;
            // The port stands between the head and the next comma: "Run started: port /dev/pts/5,
            // 9600 8E1" gives "/dev/pts/5". Two files for the same port would fall together in the
            // map, which the tests notice by its size.
            if (at != std::string::npos)
                out[text.substr(at + head.size(), text.find(',', at) - at - head.size())] = text;
        }
        return out;
    }

    // Declared before the device so that it is destroyed after it, as with the pair in the base
    // class.
    devsim::PtyPair otherPty;
    std::unique_ptr<devsim::Device> other;
};

// A right device and one with wrong replies: each line says its port, each port has its
// summary, session file, timeline file and test suite, and the run fails as the worse one did.
TEST_F(CliPorts, EachPortHasItsOwnLinesSummaryAndFilesAndTheWorstStatusEndsTheRun) {
    startDevice();
    devsim::Options wrong;
    wrong.corruptSteps = {2};
    startOther(wrong);
    const std::string good = pty.slavePath();
    const std::string bad = otherPty.slavePath();
    const std::string logFile = dir.file("run.log");
    // The ports share one log and one JUnit file, while the timeline and the report are written
    // per port under names made by perPortFile().
    const Result r = run({"--port", good, "--port", bad, "--cycles", "2", "--log", logFile,
                          "--junit", dir.file("report.xml"), "--timeline", dir.file("run.csv"),
                          "--report", dir.file("run.html")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::vector<std::string>> byPort;
    const auto out = lines(r.out);
    ASSERT_FALSE(out.empty());
    // The last line speaks for all ports and has no port in front, but it does contain a colon and
    // a blank, so it has to be left out before the lines are split.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        // The first colon followed by a blank ends the port's name. Later ones, as in "exit
        // status:   0", stay in the line.
        const std::size_t colon = out[i].find(": ");
        ASSERT_NE(colon, std::string::npos) << out[i];
        byPort[out[i].substr(0, colon)].push_back(out[i].substr(colon + 2));
    }
    ASSERT_EQ(byPort.size(), 2u) << r.out;
    // Joins a port's lines again, so that entries() can read them like the output of a run with
    // that port alone.
    const auto text = [](const std::vector<std::string>& portLines) {
        std::string joined;
        for (const std::string& line : portLines)
            joined += line + "\n";
        return joined;
    };
    // The good port has no entries, which also shows that the wrong replies of the other were not
    // put under its name.
    EXPECT_EQ(entries(text(byPort[good])), std::vector<std::string>{});
    EXPECT_EQ(
        entries(text(byPort[bad])),
        std::vector<std::string>(
            2, tolv::escapeControls("Falsche Antwort 2: " + devsim::corruptReply(tolv::kReply2))));
    EXPECT_EQ(byPort[good].back(), "exit status:   0");
    EXPECT_EQ(byPort[bad].back(), "exit status:   1");
    // The ports are listed in the order given on the command line, and the overall status is the
    // worse of the two.
    EXPECT_EQ(out.back(), "--- all ports: exit status 1 (" + good + " 0, " + bad + " 1)");
    // The common log has the lines of both ports with their names, in the order of the output.
    EXPECT_EQ(testsupport::readFile(logFile), r.out);

    const auto sessions = sessionFilesByPort();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions.at(good).find("Falsche Antwort"), std::string::npos);
    EXPECT_NE(sessions.at(bad).find("Falsche Antwort 2"), std::string::npos);
    for (const auto& [port, file] : sessions)
        EXPECT_NE(file.find("Run summary: "), std::string::npos) << port;

    // Each timeline has its header and one row. The good port shows 2 cycles, both right; the
    // other has 2 cycles, none right and 2 wrong replies.
    for (const std::string& port : {good, bad}) {
        const auto rows =
            lines(testsupport::readFile(tolv::cli::perPortFile(dir.file("run.csv"), port)));
        ASSERT_EQ(rows.size(), 2u) << port;
        // The counts up to the frames replaced; the reply time after them varies.
        EXPECT_EQ(rows[1]
                      .substr(rows[1].find(',', 2))
                      .rfind(port == good ? ",2,2,0,0,0,0," : ",2,0,2,0,0,0,", 0),
                  0u)
            << rows[1];
    }
    // Each port's report is a page of its own, with the port's wrong replies only.
    for (const std::string& port : {good, bad}) {
        const std::string html =
            testsupport::readFile(tolv::cli::perPortFile(dir.file("run.html"), port));
        EXPECT_NE(html.find(port), std::string::npos) << port;
        // The page of the bad port must show replies and that of the good one must not, so one
        // comparison serves both.
        EXPECT_EQ(html.find("class=\"reply\"") != std::string::npos, port == bad) << port;
    }
    // One file with two suites, in the order of the ports. The three failures of the second are
    // those of a single run with step 2 corrupted: the step, the missing right cycle and the limit
    // on wrong replies.
    const QJsonArray suites = checkedSuites(dir.file("report.xml"));
    ASSERT_EQ(suites.size(), 2);
    EXPECT_EQ(suites[0].toObject().value("name").toString().toStdString(), "tolvaroch-cli " + good);
    EXPECT_EQ(suites[0].toObject().value("failures").toInt(-1), 0);
    EXPECT_EQ(suites[1].toObject().value("name").toString().toStdString(), "tolvaroch-cli " + bad);
    EXPECT_EQ(suites[1].toObject().value("failures").toInt(-1), 3);
}

// As JSON every object names its port, the objects of the last line included.
TEST_F(CliPorts, AsJsonEveryObjectNamesItsPort) {
    startDevice();
    startOther();
    const Result r =
        run({"--port", pty.slavePath(), "--port", otherPty.slavePath(), "--cycles", "1", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    // Two right devices leave no entries, so there is one summary for each port and the line for
    // all of them.
    ASSERT_EQ(out.size(), 3u) << r.out;
    // A set is used because either port may finish first.
    std::set<std::string> summarised;
    for (std::size_t i = 0; i < 2; ++i) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(out[i])).object();
        // That the port comes first is visible in the raw line alone, since a parsed object sorts
        // its keys.
        EXPECT_EQ(out[i].rfind("{\"port\":", 0), 0u) << out[i];
        EXPECT_EQ(object.value("summary").toObject().value("exit_status").toInt(-1), 0) << out[i];
        summarised.insert(object.value("port").toString().toStdString());
    }
    EXPECT_EQ(summarised, (std::set<std::string>{pty.slavePath(), otherPty.slavePath()}));
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(out[2]))
                                .object()
                                .value("all_ports")
                                .toObject();
    EXPECT_EQ(all.value("exit_status").toInt(-1), 0) << out[2];
    EXPECT_EQ(all.value("ports").toArray().size(), 2) << out[2];
}

// A port that cannot be opened is reported at once; the others run to their end all the same.
TEST_F(CliPorts, APortThatDoesNotOpenEndsWithStatus3AndTheOthersStillRun) {
    startDevice();
    startOther();
    // The port that fails stands in the middle, so both the one before it and the one after it
    // have to be unaffected.
    const Result r = run({"--port", pty.slavePath(), "--port", "ttyTOLVNONE7", "--port",
                          otherPty.slavePath(), "--cycles", "2"});
    // The worst status wins: 3 from the port that did not open, although the other two end with 0.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot open port \"ttyTOLVNONE7\""), std::string::npos) << r.err;
    for (const std::string& port : {pty.slavePath(), otherPty.slavePath()}) {
        EXPECT_NE(r.out.find(port + ": cycles:        2 (2 right)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(port + ": exit status:   0\n"), std::string::npos) << r.out;
    }
    // Its entry says why, under its name; it has no summary, as a single port has none.
    EXPECT_NE(r.out.find("ttyTOLVNONE7: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ttyTOLVNONE7: --- summary"), std::string::npos) << r.out;
    // The failed port keeps its place and its own status in the closing line, even without a
    // summary.
    EXPECT_EQ(lines(r.out).back(), "--- all ports: exit status 3 (" + pty.slavePath() +
                                       " 0, ttyTOLVNONE7 3, " + otherPty.slavePath() + " 0)");
}

// Out of descriptors the runner would end at once, without summaries. A soft limit below the
// hard one is raised; where the ports cannot fit even so, they are refused before the run. (The
// limit binds the runner only: the shell lowers it before the exec.)
TEST_F(CliPorts, ManyPortsRaiseTheOpenFileLimitOrAreRefusedBeforeTheRun) {
    // Pseudo-terminals without a device: the test is about descriptors, so nobody needs to answer.
    // The pairs are made one by one in the loop and held by pointer.
    std::vector<std::unique_ptr<devsim::PtyPair>> ptys(8);
    std::vector<std::string> args = {"--cycles", "1", "--period", "100"};
    for (auto& each : ptys) {
        each = std::make_unique<devsim::PtyPair>();
        args.insert(args.end(), {"--port", each->slavePath()});
    }
    // 8 ports do not fit into 48 descriptors: nothing is polled.
    Result r = runInShell("ulimit -n 48;", args);
    // Plain `ulimit -n` lowers the soft and the hard limit together, so the program has no room to
    // raise its own and has to refuse. That is a usage error, with the remedy in the message.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("8 ports need about "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("raise the limit (ulimit -n)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Whatever the program wrote to a port could now be read at the master. With a waiting time of
    // 0, poll() reports at once, and a result of 0 means that nothing arrived.
    for (const auto& each : ptys) {
        pollfd written{each->master(), POLLIN, 0};  // the run has ended: all it wrote is there
        EXPECT_EQ(::poll(&written, 1, 0), 0) << each->slavePath();
    }

    // The hard limit leaves room: every port runs to its summary (no device answers them).
    r = runInShell("ulimit -S -n 48;", args);
    // With -S only the soft limit is 48, and the program can raise it up to the hard one. Status 1
    // comes from the unanswered requests and not from a lack of descriptors, which would have
    // ended the run without summaries.
    EXPECT_EQ(r.status, 1) << r.err;
    for (const auto& each : ptys)
        EXPECT_NE(r.out.find(each->slavePath() + ": exit status:   1\n"), std::string::npos)
            << r.out;
    ASSERT_FALSE(lines(r.out).empty());
    // Only the beginning is compared, as the rest lists all eight ports.
    EXPECT_EQ(lines(r.out).back().rfind("--- all ports: exit status 1 (", 0), 0u) << r.out;
}

// The same device twice, by its name or by a link to it, is refused before anything is polled.
TEST_F(CliPorts, TheSamePortTwiceIsAUsageError) {
    startDevice();
    const std::string link = dir.file("link");
    std::filesystem::create_symlink(pty.slavePath(), link);
    // The first row repeats the same name, the second reaches the same port through a link. The
    // messages differ, so that with a link the user sees which two names belong together.
    const struct {
        std::string second;
        std::string says;
    } rows[] = {
        {pty.slavePath(), "--port is given twice for \"" + pty.slavePath() + "\""},
        {link, "--port \"" + pty.slavePath() + "\" and --port \"" + link + "\" are the same port"},
    };
    for (const auto& row : rows) {
        const Result r = run({"--port", pty.slavePath(), "--port", row.second, "--cycles", "1"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The device was ready for both rows and received nothing, so the refusal came before the
    // first request.
    EXPECT_EQ(device->counters().totalRequests(), 0);
}

}  // namespace
