// tolvaroch-cli's output as plain functions: log entries as text, raw and JSON, the summary,
// the exit status, several ports' lines and the JUnit report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/exitstatus.h"
#include "cli/runner.h"
#include "poll/frames.h"
#include "report/junit.h"
#include "report/output.h"
#include "session/verdict.h"

namespace {

using namespace std::chrono_literals;
using tolv::Bytes;

// ---------------------------------------------------------------------------------------------
// The output

const QDateTime kAt(QDate(2025, 3, 30), QTime(1, 59, 58, 250), Qt::OffsetFromUTC, 3600);

// The fixed time stamp has its own UTC offset of one hour, so the expected strings hold in
// whatever time zone the test runs. Text output drops the milliseconds (58.250 becomes 58), while
// JSON keeps them together with the offset.
TEST(CliOutput, EntriesAsTextRawAndJson) {
    const std::string wrong = "Falsche Antwort 2: " + tolv::kReply2;
    // Empty options select plain text: time of day, message, line end.
    EXPECT_EQ(tolv::cli::formatEntry(kAt, "Abbruch", {}), "01:59:58 Abbruch\n");
    // In text the control bytes inside a frame appear by name, so the reply's own CR and LF cannot
    // break the entry into two lines.
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {}),
              "01:59:58 Falsche Antwort 2: <EOT>0119T1010200141<STX>=0000;<ETX>0446<CR><LF>\n");
    // Raw passes the frame's bytes through unchanged. The entry then ends with the reply's CR LF
    // followed by the entry's own line end.
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {.raw = true}), "01:59:58 " + wrong + "\n");
    // With both options set JSON wins over raw: the control bytes must be escaped, because a JSON
    // string may not hold them literally.
    EXPECT_EQ(tolv::cli::formatEntry(kAt, wrong, {.json = true, .raw = true}),
              "{\"time\":\"2025-03-30T01:59:58.250+01:00\",\"message\":\"Falsche Antwort 2: "
              "\\u00040119T1010200141\\u0002=0000;\\u00030446\\r\\n\"}\n");
}

// A wrong reply's JSON entry carries its reply time when it is known, after the other fields.
TEST(CliOutput, AWrongReplysJsonEntryCarriesItsReplyTime) {
    using std::chrono::microseconds;
    const std::string message = "Falsche Antwort 3: " + tolv::kReply2;
    // The part that all rows share. first_difference counts from 0: EOT is byte 0, the address
    // takes 1 to 4, T is 5 and the ten digits run from 6 to 15, so ...142 against ...141 first
    // differs at 15. The checksums differ too, but later. The value 2 for reply_of_step is not
    // handed in; it follows from the received bytes being those of step 2's reply.
    const std::string head =
        "{\"time\":\"2025-03-30T01:59:58.250+01:00\",\"message\":\"Falsche Antwort 3: "
        "\\u00040119T1010200141\\u0002=0000;\\u00030446\\r\\n\",\"step\":3,"
        "\"expected\":\"<EOT>0119T1010200142<STX>=0000;<ETX>0447<CR><LF>\","
        "\"received\":\"<EOT>0119T1010200141<STX>=0000;<ETX>0446<CR><LF>\","
        "\"first_difference\":15,\"reply_of_step\":2";
    // The tail depends on the optional time alone. No time leaves the field out, whereas a
    // measured zero is written as 0.0, so the two stay distinguishable. Times are microseconds
    // shown as milliseconds with one decimal: 1'234'560 is 1234.56 ms and becomes 1234.6.
    const struct {
        std::optional<microseconds> time;
        std::string tail;
    } rows[] = {
        {std::nullopt, "}\n"},
        {microseconds(38'200), ",\"reply_ms\":38.2}\n"},
        {microseconds(0), ",\"reply_ms\":0.0}\n"},
        {microseconds(1'234'560), ",\"reply_ms\":1234.6}\n"},
    };
    for (const auto& row : rows) {
        tolv::WrongReply reply{3, tolv::kReply3, tolv::kReply2};
        // The initialiser above gives step, expected and received bytes; the time is set apart
        // because a row may have none.
        reply.replyTime = row.time;
        EXPECT_EQ(tolv::cli::formatWrongReply(kAt, message, reply, {.json = true}),
                  head + row.tail);
        // Text is the entry alone, whatever the time.
        EXPECT_EQ(tolv::cli::formatWrongReply(kAt, message, reply, {}),
                  tolv::cli::formatEntry(kAt, message, {}));
    }
}

// Builds the end of a run from the three fields that most tables below vary. The other error texts
// of RunEnd keep their defaults, so a test that needs one of them has to fill the struct itself.
tolv::cli::RunEnd runEnd(bool cutShort, std::string logError = {}, bool portLost = false) {
    tolv::cli::RunEnd end;
    end.cutShort = cutShort;
    end.logError = std::move(logError);
    end.portLost = portLost;
    return end;
}

TEST(CliOutput, SummaryAndExitStatus) {
    // The numbers agree with each other: 10 right replies, 2 wrong ones and 4 time-outs make up
    // the 16 requests. Each count differs enough that swapped fields would show in the expected
    // text.
    tolv::RunTally t;
    t.cycles = 7;
    t.rightCycles = 2;
    t.requests = 16;
    t.framesWritten = 13;
    t.framesReplaced = 2;
    t.rightReplies = 10;
    t.wrongReplies = {1, 1, 0};
    t.timeOuts = {2, 1, 1};
    using std::chrono::microseconds;
    // The order is count, minimum, median, p95, p99, maximum. Step 2 is left at its default on
    // purpose, to cover a step without replies: "none" in the text, a count of 0 with nulls in the
    // JSON.
    t.replyTimes[0] = {6,
                       microseconds(1'200),
                       microseconds(1'500),
                       microseconds(2'000),
                       microseconds(2'100),
                       microseconds(2'100)};
    t.replyTimes[2] = {1,
                       microseconds(38'200),
                       microseconds(38'200),
                       microseconds(38'200),
                       microseconds(38'200),
                       microseconds(38'200)};
    EXPECT_EQ(tolv::cli::exitStatus(tolv::judgeRun(t, {})), 1);
    // 3725460 ms tests both forms of the duration: the seconds are rounded to one decimal (3725.46
    // to 3725.5), while the clock form counts whole seconds, 3600 + 2 * 60 + 5, hence 1:02:05.
    tolv::RunSummary summary{t, std::nullopt, std::chrono::milliseconds(3725460), std::nullopt};
    const tolv::Verdict verdict = tolv::judgeRun(t, {});
    // The whole text is compared, so the order of lines, the padding of the labels and the wording
    // are all fixed here. A change to any of them has to be made in this string too.
    EXPECT_EQ(tolv::cli::formatSummary(summary, verdict, 1, {}),
              "--- summary\n"
              "started:       -\n"
              "cycles:        7 (2 right)\n"
              "requests:      16\n"
              "written:       13\n"
              "replaced:      2 (before they were written)\n"
              "right replies: 10\n"
              "wrong replies: 2 (step 1: 1, step 2: 1, step 3: 0)\n"
              "time-outs:     4 (step 1: 2, step 2: 1, step 3: 1)\n"
              "reply step 1:  6 replies, min 1.2 ms, median 1.5 ms, p95 2.0 ms, p99 2.1 ms, "
              "max 2.1 ms\n"
              "reply step 2:  none\n"
              "reply step 3:  1 replies, min 38.2 ms, median 38.2 ms, p95 38.2 ms, p99 38.2 ms, "
              "max 38.2 ms\n"
              "last error:    none\n"
              "duration:      3725.5 s (1:02:05)\n"
              "verdict:       fail: wrong replies: at most 0 (2 wrong replies); "
              "time-outs: at most 0 (4 time-outs)\n"
              "exit status:   1\n");
    // 40 ms lies below the one decimal that is shown, so the JSON must still give the number 0.0.
    summary.duration = std::chrono::milliseconds(40);
    // Unlike the text, the JSON keeps wrong replies and time-outs as arrays by step without a
    // total, and keeps the same keys for a step without replies. Each failed criterion has a fixed
    // identifier beside its readable name, so a script need not parse the wording.
    EXPECT_EQ(tolv::cli::formatSummary(summary, verdict, 1, {.json = true}),
              "{\"summary\":{\"started\":null,\"cycles\":7,\"right_cycles\":2,\"requests\":16,"
              "\"frames_written\":13,\"frames_replaced\":2,"
              "\"right_replies\":10,\"wrong_replies\":[1,1,0],\"time_outs\":[2,1,1],"
              "\"reply_ms\":[{\"count\":6,\"min\":1.2,\"median\":1.5,\"p95\":2.0,\"p99\":2.1,"
              "\"max\":2.1},{\"count\":0,\"min\":null,\"median\":null,\"p95\":null,"
              "\"p99\":null,\"max\":null},{\"count\":1,\"min\":38.2,\"median\":38.2,"
              "\"p95\":38.2,\"p99\":38.2,\"max\":38.2}],"
              "\"last_error\":null,\"duration_s\":0.0,\"verdict\":\"fail\",\"failed\":["
              "{\"criterion\":\"max_wrong\",\"name\":\"wrong replies: at most 0\","
              "\"detail\":\"2 wrong replies\"},"
              "{\"criterion\":\"max_timeouts\",\"name\":\"time-outs: at most 0\","
              "\"detail\":\"4 time-outs\"}],\"exit_status\":1}}\n");

    // Start and last error: local time in the text, the same instants in the JSON.
    const std::int64_t startMs = 1781596800250;  // some afternoon in 2026
    summary.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs));
    // One hour later, which lets the checks below tell the two fields apart.
    summary.lastError = *summary.started + std::chrono::seconds(3600);
    // Parsed back and compared as instants, not as strings, since the offset in the text may
    // depend on the machine's time zone. The start's 250 ms also show that milliseconds survive
    // the round trip.
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(
                                    tolv::cli::formatSummary(summary, verdict, 1, {.json = true})))
            .object()
            .value("summary")
            .toObject();
    EXPECT_EQ(QDateTime::fromString(json.value("started").toString(), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch(),
              startMs);
    EXPECT_EQ(QDateTime::fromString(json.value("last_error").toString(), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch(),
              startMs + 3600000);
    // The expected time is built with Qt's own conversion to local time, so the check holds in any
    // zone.
    const std::string text = tolv::cli::formatSummary(summary, verdict, 1, {});
    EXPECT_NE(
        text.find(
            "started:       " +
            QDateTime::fromMSecsSinceEpoch(startMs).toString("yyyy-MM-dd HH:mm:ss").toStdString() +
            "\n"),
        std::string::npos)
        << text;

    // A log file that failed is named in the summary.
    summary.started.reset();
    // Both times are cleared so that the text searched for below can begin with "last error:
    // none".
    summary.lastError.reset();
    tolv::RunTally right;
    right.cycles = right.rightCycles = 1;
    // The summary still holds the failing tally from above, while this verdict comes from another
    // one that passes. The output must show the verdict it is given and not judge the tally again.
    const tolv::Verdict pass = tolv::judgeRun(right, {});
    // The log error adds a line between the verdict and the exit status. The 40 ms set earlier now
    // appear as 0.0 s (0:00:00).
    const std::string withLog =
        tolv::cli::formatSummary(summary, pass, 4, {}, runEnd(false, "No space left on device"));
    EXPECT_NE(withLog.find("last error:    none\nduration:      0.0 s (0:00:00)\n"
                           "verdict:       pass\n"
                           "log file:      not written completely: No space left on device\n"
                           "exit status:   4\n"),
              std::string::npos)
        << withLog;
    // The two errors that are set become keys right after the failed list, and the two empty ones
    // leave no key at all. The search string runs without a gap from the verdict to the closing
    // braces, so an extra field in between would fail the test.
    EXPECT_NE(tolv::cli::formatSummary(summary, pass, 4, {.json = true},
                                       {.logError = "File too large",
                                        .junitError = "Is a directory",
                                        .timelineError = {},
                                        .reportError = {}})
                  .find(",\"verdict\":\"pass\",\"failed\":[],\"log_error\":\"File too large\","
                        "\"junit_error\":\"Is a directory\",\"exit_status\":4}}\n"),
              std::string::npos);
}

// Outages and line errors are named only when a run had any, so a clean run's summary stays short.
TEST(CliOutput, AfterALostPortTheSummaryCountsItsOutagesApart) {
    tolv::RunTally t;
    t.cycles = 40;
    t.rightCycles = 30;
    t.lineErrors = 3;
    // Time-outs during an outage have a counter of their own: the nine here must not show up in
    // the ordinary time-outs, which stay 0.
    t.outages = 2;
    t.outageTimeOuts = 9;
    // The two lengths add up to 4.75 s, with 3.25 s as the longest. Both lie exactly halfway
    // between two decimals and are expected to round to the even digit, giving 4.8 and 3.2.
    // Rounding halves up would print 3.3 and fail, in the text as well as in the JSON.
    t.addOutageTime(std::chrono::milliseconds(1500));
    t.addOutageTime(std::chrono::milliseconds(3250));
    tolv::RunSummary summary{t, std::nullopt, std::chrono::milliseconds(20000), std::nullopt};
    const std::string text = tolv::summaryText(summary);
    EXPECT_NE(text.find("time-outs:     0 (step 1: 0, step 2: 0, step 3: 0)\n"
                        "outages:       2 (4.8 s in all, longest 3.2 s, 9 time-outs meanwhile)\n"
                        "line errors:   3 (parity, framing or overrun errors and breaks the port "
                        "reported)\n"
                        "reply step 1:"),
              std::string::npos)
        << text;
    // The outages object and the line errors stand between the time-outs and the reply times, the
    // same place as in the text.
    EXPECT_NE(tolv::summaryJson(summary).find(
                  ",\"time_outs\":[0,0,0],\"outages\":{\"count\":2,\"total_s\":4.8,"
                  "\"longest_s\":3.2,\"time_outs\":9,\"away_at_end\":false},\"line_errors\":3,"
                  "\"reply_ms\":"),
              std::string::npos)
        << tolv::summaryJson(summary);
    // The flag adds a clause inside the brackets of the outages line; in the JSON above it is the
    // away_at_end field.
    summary.tally.endedAway = true;
    EXPECT_NE(tolv::summaryText(summary).find(", the port still away at the end)\n"),
              std::string::npos);

    // A run that kept its port shows no outage at all.
    summary.tally = tolv::RunTally{};
    // The label must be missing altogether, not shown with a count of 0.
    EXPECT_EQ(tolv::summaryText(summary).find("outages"), std::string::npos);
    EXPECT_EQ(tolv::summaryJson(summary).find("outages"), std::string::npos);
}

// A profile's steps, fewer or more than the built-in three, each have their counts and reply
// times, the column kept from step 10 on.
TEST(CliOutput, TheSummaryHasALineAndAnEntryForEveryStepOfTheProfile) {
    // One and two steps lie below the built-in three and twelve above it; twelve also brings step
    // numbers of two digits.
    for (const std::size_t steps : {std::size_t{1}, std::size_t{2}, std::size_t{12}}) {
        SCOPED_TRACE(steps);
        tolv::RunTally t(steps);
        // The count goes to the last step, so output that stops early or assumes three steps is
        // caught.
        t.wrongReplies.back() = 4;
        const tolv::RunSummary summary{t, std::nullopt, std::chrono::milliseconds(0), std::nullopt};
        const std::string text = tolv::summaryText(summary);
        const std::string last = std::to_string(steps);
        EXPECT_NE(text.find("wrong replies: 4 ("), std::string::npos) << text;
        // The closing bracket right after the count proves that this step ends the list.
        EXPECT_NE(text.find("step " + last + ": 4)\n"), std::string::npos) << text;
        // The column holds because the second digit of the number takes the place of one space:
        // "step 2:" is followed by two spaces, "step 12:" by one.
        EXPECT_NE(text.find("\nreply step " + last + (steps < 10 ? ":  none\n" : ": none\n")),
                  std::string::npos)
            << text;
        // No line may follow for a step that the profile lacks, for example step 2 when it has
        // one.
        EXPECT_EQ(text.find("reply step " + std::to_string(steps + 1)), std::string::npos);
        const std::string json = tolv::summaryJson(summary);
        // Likewise in the JSON, the last step's 4 must be directly before the end of the array.
        EXPECT_NE(json.find("4],\"time_outs\":["), std::string::npos) << json;
    }
}

TEST(CliOutput, OnlyACompleteRunOfRightRepliesIsAPass) {
    // The reply counters stay at 0 and the run still passes, so the verdict rests on the right
    // cycles and the absence of errors, not on the number of right replies.
    tolv::RunTally right;
    right.cycles = right.rightCycles = 3;
    // A cycle was begun but none came out right. It has no wrong reply and no time-out either, so
    // the missing right cycle alone must make it fail.
    tolv::RunTally noCompleteCycle;
    noCompleteCycle.cycles = 1;
    tolv::RunTally wrong = right;
    wrong.rightCycles = 2;
    wrong.wrongReplies = {0, 1, 0};
    // All three cycles remain right here, and still a single time-out is enough to fail without
    // limits.
    tolv::RunTally late = right;
    late.timeOuts = {0, 0, 1};
    const struct {
        const char* what;
        tolv::RunTally tally;
        tolv::cli::RunEnd end;
        int status;
    } rows[] = {
        {"right, to its end", right, {}, 0},
        {"nothing", {}, {}, 1},
        {"no complete cycle", noCompleteCycle, {}, 1},
        {"cut short", right, runEnd(true), 1},
        {"a wrong reply", wrong, {}, 1},
        {"a time-out", late, {}, 1},
        {"right, the log failed", right, runEnd(false, "No space left on device"), 4},
        {"wrong, the log failed", wrong, runEnd(false, "No space left on device"), 1},
        {"cut short, the log failed", right, runEnd(true, "File too large"), 1},
    };
    // The end of the run is used twice: outcome() hands the verdict what it needs to know, such as
    // a run cut short, and exitStatus takes the end itself for the file errors. A failed log turns
    // 0 into 4 but leaves a 1 as it is, since the device's failure matters more than the file's.
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::exitStatus(tolv::judgeRun(row.tally, {}, row.end.outcome()), row.end),
                  row.status)
            << row.what;
}

TEST(CliOutput, TheExitStatusFollowsTheVerdictThenThePortThenTheOutputFiles) {
    tolv::RunTally right;
    right.cycles = right.rightCycles = 10;
    // One wrong reply costs one right cycle, 9 of 10. Paired with different limits below, the same
    // tally either passes or fails.
    tolv::RunTally oneWrong = right;
    oneWrong.rightCycles = 9;
    oneWrong.wrongReplies = {1, 0, 0};
    // The two time-outs are within the five allowed, yet no cycle is right. Limits excuse errors
    // but do not replace the need for a right cycle.
    tolv::RunTally noCompleteCycle;
    noCompleteCycle.cycles = 2;
    noCompleteCycle.timeOuts = {2, 0, 0};
    // The error rate is left empty, so the two counts are the limits in use.
    const tolv::VerdictLimits oneAllowed{.maxWrong = 1, .maxTimeOuts = 5, .maxErrorRate = {}};
    using tolv::cli::RunEnd;
    const RunEnd logFailed = runEnd(false, "No space left on device");
    // Written out because runEnd() has no parameter for the JUnit error. Designated initialisers
    // must follow the order in which the fields are declared.
    const RunEnd junitFailed{.cutShort = false,
                             .logError = {},
                             .portLost = false,
                             .junitError = "Permission denied",
                             .timelineError = {},
                             .reportError = {}};
    const RunEnd portLost = runEnd(false, {}, true);
    const struct {
        const char* what;
        tolv::RunTally tally;
        RunEnd end;
        tolv::VerdictLimits limits;
        int status;
    } rows[] = {
        {"right, no limits", right, {}, {}, 0},
        {"a wrong reply, no limits", oneWrong, {}, {}, 1},
        {"a wrong reply allowed", oneWrong, {}, oneAllowed, 0},
        {"no complete cycle, time-outs allowed", noCompleteCycle, {}, oneAllowed, 1},
        {"no cycle at all, limits", {}, {}, oneAllowed, 1},
        {"cut short, within limits", oneWrong, runEnd(true), oneAllowed, 1},
        {"the port lost, right so far", right, portLost, {}, 3},
        {"the port lost, errors beside", oneWrong, portLost, {}, 3},
        {"allowed, the log failed", oneWrong, logFailed, oneAllowed, 4},
        {"allowed, the JUnit file failed", oneWrong, junitFailed, oneAllowed, 4},
        {"failed, the JUnit file failed", oneWrong, junitFailed, {}, 1},
    };
    // The rows give the precedence: a lost port yields 3 even when wrong replies would fail the
    // run anyway, then a failed verdict yields 1, and a file error yields 4 only where the verdict
    // passes.
    for (const auto& row : rows)
        EXPECT_EQ(tolv::cli::exitStatus(tolv::judgeRun(row.tally, row.limits, row.end.outcome()),
                                        row.end),
                  row.status)
            << row.what;
}

// With several ports every line says whose it is, the summary's too; the last line gives the
// worst exit status: a port that could not be tested, a device that failed, files that failed.
TEST(CliOutput, SeveralPortsPrefixTheirLinesAndTheWorstStatusSumsThemUp) {
    // The block has several lines and each gets the name in front; nothing is added after the
    // final line end.
    EXPECT_EQ(
        tolv::cli::withPort("01:59:58 Abbruch\n--- summary\nexit status:   0\n", "ttyUSB1", {}),
        "ttyUSB1: 01:59:58 Abbruch\nttyUSB1: --- summary\nttyUSB1: exit status:   0\n");
    // A prefix in front would break the JSON, so the name becomes the first member of each line's
    // object. The quote in the name has to be escaped there.
    EXPECT_EQ(tolv::cli::withPort("{\"time\":\"x\",\"message\":\"Abbruch\"}\n{\"summary\":{}}\n",
                                  "/dev/pts/\"4", {.json = true}),
              "{\"port\":\"/dev/pts/\\\"4\",\"time\":\"x\",\"message\":\"Abbruch\"}\n"
              "{\"port\":\"/dev/pts/\\\"4\",\"summary\":{}}\n");
    // A name's control bytes are escaped as an entry's: no escape sequence, no split line.
    EXPECT_EQ(tolv::cli::withPort("01:59:58 Abbruch\n", "/tmp/a\x1b[2J\nb", {}),
              "/tmp/a<ESC>[2J<LF>b: 01:59:58 Abbruch\n");
    // Raw applies to the entry's bytes and not to the port's name, which stays escaped. Otherwise
    // the line end in it would split the prefix from its entry.
    EXPECT_EQ(tolv::cli::withPort("01:59:58 Abbruch\n", "/tmp/a\nb", {.raw = true}),
              "/tmp/a<LF>b: 01:59:58 Abbruch\n");
    // The closing line, which lists the ports by name, has to escape them in the same way.
    EXPECT_EQ(tolv::cli::formatAllPorts({{"/tmp/a\x1b[2J\nb", 0}}, {}),
              "--- all ports: exit status 0 (/tmp/a<ESC>[2J<LF>b 0)\n");

    // The worst status is not the largest number. From mild to severe the rows give 0, 4, 1, 3, 2:
    // {4, 1} yields 1, {3, 4, 0} yields 3 and {3, 2} yields 2. Taking the maximum would get these
    // wrong.
    const struct {
        std::vector<int> statuses;
        int worst;
    } rows[] = {
        {{0, 0}, 0}, {{0, 4}, 4},    {{4, 1}, 1}, {{1, 0, 4}, 1},
        {{1, 3}, 3}, {{3, 4, 0}, 3}, {{3, 2}, 2},
    };
    for (const auto& row : rows) {
        std::vector<tolv::cli::PortStatus> ports;
        std::string each;
        for (const int status : row.statuses) {
            // The name uses the size before the new element is added, so the ports are p0, p1 and
            // so on.
            ports.push_back({"p" + std::to_string(ports.size()), status});
            // Builds the list expected in the brackets alongside the ports. The statuses {3, 4, 0}
            // become "p0 3, p1 4, p2 0", in the order given and not sorted by severity.
            each += (each.empty() ? "" : ", ") + ports.back().port + " " + std::to_string(status);
        }
        EXPECT_EQ(tolv::cli::formatAllPorts(ports, {}),
                  "--- all ports: exit status " + std::to_string(row.worst) + " (" + each + ")\n");
        const QJsonObject all =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(tolv::cli::formatAllPorts(ports, {.json = true})))
                .object()
                .value("all_ports")
                .toObject();
        // The default of -1 keeps a missing or non-numeric field from passing as status 0.
        EXPECT_EQ(all.value("exit_status").toInt(-1), row.worst) << each;
        // This has to stop the test on a mismatch, because last() below needs an array that is not
        // empty.
        ASSERT_EQ(all.value("ports").toArray().size(), static_cast<int>(ports.size())) << each;
        EXPECT_EQ(all.value("ports").toArray().last().toObject().value("exit_status").toInt(-1),
                  row.statuses.back());
    }
}

TEST(CliOutput, ProgressLinesAsTextAndJson) {
    tolv::RunTally t;
    t.cycles = 12;
    t.rightCycles = 10;
    t.rightReplies = 33;
    t.wrongReplies = {0, 1, 0};
    t.timeOuts = {0, 0, 1};
    // 6049 ms is shown as 6.0 s, and as 0:00:06 in whole seconds.
    const tolv::RunSummary summary{t, std::nullopt, std::chrono::milliseconds(6049), std::nullopt};
    // The text gives the sum over the steps for wrong replies and time-outs; the JSON below keeps
    // the counts of each step.
    EXPECT_EQ(tolv::cli::formatProgress(kAt, summary, {}),
              "01:59:58 --- progress: cycles 12 (10 right), right replies 33, wrong replies 1, "
              "time-outs 1, elapsed 6.0 s (0:00:06)\n");
    EXPECT_EQ(tolv::cli::formatProgress(kAt, summary, {.json = true}),
              "{\"progress\":{\"time\":\"2025-03-30T01:59:58.250+01:00\",\"cycles\":12,"
              "\"right_cycles\":10,\"right_replies\":33,\"wrong_replies\":[0,1,0],"
              "\"time_outs\":[0,0,1],\"elapsed_s\":6.0}}\n");
}

// The report as an XML reader sees it: the suite, its cases in order, and the text of each
// failure.
struct ReadReport {
    // Only the attributes of the testsuite element are collected.
    std::map<std::string, std::string> suite;     // its attributes
    // A vector, since the order of the cases is checked as well.
    std::vector<std::string> cases;               // "classname/name"
    // Keyed by the case's name without its class, so two cases of the same name would overwrite
    // each other. Failures and errors share the map, and the tag at the start of the text tells
    // them apart.
    std::map<std::string, std::string> failures;  // case name -> "<tag> message: text"
    std::map<std::string, std::string> outputs;   // case name or "(suite)" -> its system-out
    // Empty if the XML was read to its end without an error; check it before trusting the other
    // fields.
    std::string error;
};

// Walks through the XML once and remembers which case it is in, so that a failure or an output can
// be filed under the right name. Elements with other names are passed over.
ReadReport readReport(const std::string& xml) {
    ReadReport r;
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::string current = "(suite)";
    while (!reader.atEnd()) {
        reader.readNext();
        // Leaving a case returns to the suite, so a system-out that follows the cases is filed
        // under "(suite)" and not under the last case.
        if (reader.isEndElement() && reader.name().toString() == "testcase")
            current = "(suite)";
        if (!reader.isStartElement())
            continue;
        // Reads from the element the reader stands on now; an attribute that is missing gives an
        // empty string.
        const auto attr = [&reader](const char* name) {
            return reader.attributes().value(QLatin1String(name)).toString().toStdString();
        };
        const QString tag = reader.name().toString();
        if (tag == "testsuite") {
            for (const auto& a : reader.attributes())
                r.suite[a.name().toString().toStdString()] = a.value().toString().toStdString();
        } else if (tag == "testcase") {
            current = attr("name");
            r.cases.push_back(attr("classname") + "/" + current);
        } else if (tag == "failure" || tag == "error") {
            // The message has to be fetched before readElementText(), which moves the reader on to
            // the end tag, where the attributes are gone.
            const std::string head = tag.toStdString() + " " + attr("message") + ": ";
            r.failures[current] = head + reader.readElementText().toStdString();
        } else if (tag == "system-out") {
            r.outputs[current] = reader.readElementText().toStdString();
        }
    }
    // A syntax error also makes atEnd() true and so ends the loop. Without this check a broken
    // report would look like a short one.
    if (reader.hasError())
        r.error = reader.errorString().toStdString();
    return r;
}

TEST(CliJUnit, ACaseForEachStepAndCriterionTheFirstFailureAlignedAndEscaped) {
    tolv::RunTally t;
    t.cycles = 4;
    t.rightCycles = 2;
    t.wrongReplies = {0, 2, 0};
    t.timeOuts = {0, 0, 1};
    tolv::cli::JUnitRun run;
    // The port's name and the output below contain characters that XML reserves. They must come
    // back unchanged through the reader, which proves that they were escaped once and not twice.
    run.port = "/dev/pts/<&7>";
    run.summary = {t, std::nullopt, std::chrono::milliseconds(2000), std::nullopt};
    run.verdict = tolv::judgeRun(t, {});
    run.output = "verdict: fail & more\n";
    Bytes received = tolv::kReply2;
    // Byte 18 is the first digit after "<STX>=": STX is byte 16 and the equals sign 17. A literal
    // "<" is put there to see how it differs from the start of a byte's name.
    received[18] = '<';
    // Steps are indexed from 0 here but numbered from 1 in the reply, so index 1 belongs to step
    // 2.
    run.steps[1].firstWrong = tolv::WrongReply{2, tolv::kReply2, received};
    run.steps[1].firstWrongAt = kAt;
    run.steps[2].firstTimeOutAt = kAt.addSecs(1);

    const ReadReport r = readReport(tolv::cli::junitXml(run));
    // Stops here on malformed XML, as the at() calls below would throw for entries that were not
    // read.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.suite.at("name"), "tolvaroch-cli /dev/pts/<&7>");
    // Three steps and seven criteria, listed in order below.
    EXPECT_EQ(r.suite.at("tests"), "10");
    EXPECT_EQ(r.suite.at("failures"), "4");  // steps 2 and 3, no wrong reply, no time-out
    EXPECT_EQ(r.suite.at("errors"), "0");
    EXPECT_EQ(r.suite.at("time"), "2.0");
    EXPECT_EQ(
        r.cases,
        (std::vector<std::string>{
            "tolvaroch-cli.poll/step 1", "tolvaroch-cli.poll/step 2", "tolvaroch-cli.poll/step 3",
            "tolvaroch-cli.verdict/a complete cycle of right replies",
            "tolvaroch-cli.verdict/the run reached the end it was set to",
            "tolvaroch-cli.verdict/the port stayed usable",
            "tolvaroch-cli.verdict/the port took the line settings",
            "tolvaroch-cli.verdict/wrong replies: at most 0",
            "tolvaroch-cli.verdict/time-outs: at most 0", "tolvaroch-cli.verdict/outages: none"}));
    // The description is taken from the function under which it is produced, so this checks where
    // it stands in the report; its content is checked separately in the next statement.
    EXPECT_EQ(r.failures.at("step 2"),
              "failure 2 wrong replies: request:  <EOT>0119T10102141<ENQ><CR><LF>\n"
              "first wrong reply, at 2025-03-30T01:59:58.250+01:00:\n" +
                  tolv::describeWrongReply(*run.steps[1].firstWrong));
    // The literal "<" is shown doubled, so it cannot be mistaken for the start of a name such as
    // <STX>.
    EXPECT_NE(r.failures.at("step 2").find("<STX>=<<000;<ETX>"), std::string::npos);
    EXPECT_EQ(r.failures.at("step 3"),
              "failure 1 time-out: request:  <EOT>0119T10102142<ENQ><CR><LF>\n"
              "first time-out, at 2025-03-30T01:59:59.250+01:00: no reply before the next poll\n");
    EXPECT_EQ(r.failures.at("wrong replies: at most 0"),
              "failure 2 wrong replies: wrong replies: at most 0: 2 wrong replies\n");
    // A step without wrong replies or time-outs still has its case, but no failure in it.
    EXPECT_EQ(r.failures.count("step 1"), 0u);
    EXPECT_EQ(r.outputs.at("(suite)"), "verdict: fail & more\n");

    // A line end in the port's name stays in the one line of the suite's name.
    tolv::cli::JUnitRun split = run;
    split.port = "/tmp/a\nb";
    const std::string splitXml = tolv::cli::junitXml(split);
    EXPECT_EQ(readReport(splitXml).suite.at("name"), "tolvaroch-cli /tmp/a<LF>b");
    // Searches the XML itself, since an XML reader turns a literal line end in an attribute into a
    // space and could hide it.
    EXPECT_EQ(splitXml.find("/tmp/a\n"), std::string::npos) << splitXml;

    // Errors the limits allow are shown, not failed; a port that was lost is an error.
    run.verdict = tolv::judgeRun(t, {.maxWrong = 2, .maxTimeOuts = 1, .maxErrorRate = {}});
    ASSERT_TRUE(run.verdict.pass);
    ReadReport allowed = readReport(tolv::cli::junitXml(run));
    EXPECT_EQ(allowed.suite.at("failures"), "0");
    EXPECT_TRUE(allowed.failures.empty());
    // rfind with position 0 tests whether the text starts with the string; what follows it is left
    // open.
    EXPECT_EQ(allowed.outputs.at("step 2").rfind("allowed by the limits: 2 wrong replies\n", 0), 0u)
        << allowed.outputs.at("step 2");
    // Tally and limits stay the same and only the outcome changes, so the new error and failures
    // come from the lost port alone.
    run.verdict = tolv::judgeRun(t, {.maxWrong = 2, .maxTimeOuts = 1, .maxErrorRate = {}},
                                 {.cutShort = false, .portLost = true});
    const ReadReport lost = readReport(tolv::cli::junitXml(run));
    EXPECT_EQ(lost.suite.at("errors"), "1");
    EXPECT_EQ(lost.suite.at("failures"), "2");
    // The leading "error" is the element's tag: the lost port is counted under errors, apart from
    // the failures.
    EXPECT_EQ(lost.failures.at("the port stayed usable"),
              "error the port could not be opened or was lost: the port stayed usable: the port "
              "could not be opened or was lost\n");
}

}  // namespace
