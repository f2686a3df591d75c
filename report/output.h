// What tolvaroch-cli writes: log entries, the summary of a run and the exit status, as plain
// functions of their data. The exit status itself is the runner's (cli/exitstatus.h).
#pragma once

#include <QDateTime>
#include <string>
#include <string_view>
#include <vector>

#include "poll/replycheck.h"
#include "poll/runtally.h"
#include "session/runsummary.h"
#include "session/verdict.h"

namespace tolv::cli {

struct Style {
    bool json = false;
    bool raw = false;  // text only: the message's bytes unchanged
};

// One entry, line end included: "HH:mm:ss message" with control bytes escaped (escapeControls)
// unless raw, or {"time":"<ISO 8601 with offset>","message":"..."}.
std::string formatEntry(const QDateTime& time, std::string_view message, const Style& style);

// The entry of a wrong reply: in text the same as formatEntry; in JSON it also carries "step",
// "expected" and "received" (escaped as in text) and "first_difference" (0-based),
// "reply_of_step" when the line is the reply of another step (a late reply), and "reply_ms"
// (one decimal) when its reply time is known.
std::string formatWrongReply(const QDateTime& time, std::string_view message,
                             const WrongReply& reply, const Style& style);

// How a run ended, beyond its tally.
struct RunEnd {
    bool cutShort = false;  // stopped by a signal before the end its --cycles or --duration set
    std::string logError;   // why the --log file stopped taking the output; empty: it took all
    bool portLost = false;  // the port failed during the run
    std::string junitError;  // why the --junit file could not be written; empty: it was
    std::string timelineError;  // why the --timeline file stopped taking lines; empty: it took all
    std::string reportError;    // why the --report file could not be written; empty: it was

    RunOutcome outcome() const { return {cutShort, portLost}; }
};

// The end of the output: the run summary (summaryText, summaryJson), the verdict and the
// criteria it failed, the output files' failures if any, and the exit status, as a few lines of
// text or one JSON object {"summary":{...}}.
std::string formatSummary(const RunSummary& summary, const Verdict& verdict, int exitStatus,
                          const Style& style, const RunEnd& end = {});

// A progress line of a run under way, line end included:
//   "HH:mm:ss --- progress: cycles 12 (11 right), right replies 34, wrong replies 1,
//    time-outs 1, elapsed 6.0 s (0:00:06)" (one line), or
//   {"progress":{"time":"...","cycles":12,"right_cycles":11,"right_replies":34,
//    "wrong_replies":[0,1,0],"time_outs":[0,0,1],"elapsed_s":6.0}}
std::string formatProgress(const QDateTime& time, const RunSummary& summary, const Style& style);

// `text` (whole lines) as the output of one of several ports: in text each line begins with
// "<port>: ", the name escaped as entries are (escapeControls), in JSON each object has "port"
// as its first field.
std::string withPort(std::string_view text, std::string_view port, const Style& style);

// The last line of a run of several ports, after their summaries: the exit status of all
// (worstExitStatus) and each port's (its name escaped in text, as by withPort), as
// "--- all ports: exit status 1 (ttyUSB0 0, ttyUSB1 1)"
// or {"all_ports":{"exit_status":1,"ports":[{"port":"ttyUSB0","exit_status":0},...]}}.
struct PortStatus {
    std::string port;
    int exitStatus = 0;
};
std::string formatAllPorts(const std::vector<PortStatus>& ports, const Style& style);

constexpr int kExitPass = 0;
constexpr int kExitFault = 1;  // also: less was tested than asked
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;    // the port could not be opened, or was lost during the run
constexpr int kExitOutput = 4;  // a pass, but an output file does not hold all of it

// The worse of two exit statuses, in the order of the runner's exitStatus: kExitPort, then kExitFault, then
// kExitOutput, then kExitPass; a usage error is worse than all of them.
int worseExitStatus(int a, int b);

}  // namespace tolv::cli
