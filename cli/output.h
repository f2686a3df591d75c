// What tolvaroch-cli writes: log entries, the summary of a run and the exit status, as plain
// functions of their data.
#pragma once

#include <QDateTime>
#include <string>
#include <string_view>

#include "poll/replycheck.h"
#include "poll/runtally.h"
#include "session/runsummary.h"

namespace tolv::cli {

struct Style {
    bool json = false;
    bool raw = false;  // text only: the message's bytes unchanged
};

// One entry, line end included: "HH:mm:ss message" with control bytes escaped (escapeControls)
// unless raw, or {"time":"<ISO 8601 with offset>","message":"..."}.
std::string formatEntry(const QDateTime& time, std::string_view message, const Style& style);

// The entry of a wrong reply: in text the same as formatEntry; in JSON it also carries "step",
// "expected" and "received" (escaped as in text) and "first_difference" (0-based), and
// "reply_of_step" when the line is the reply of another step (a late reply).
std::string formatWrongReply(const QDateTime& time, std::string_view message,
                             const WrongReply& reply, const Style& style);

// How a run ended, beyond its tally.
struct RunEnd {
    bool cutShort = false;  // stopped by a signal before the end its --cycles or --duration set
    std::string logError;   // why the --log file stopped taking the output; empty: it took all
};

// The end of the output: the run summary (summaryText, summaryJson), the log file's failure if
// any, and the exit status, as a few lines of text or one JSON object {"summary":{...}}.
std::string formatSummary(const RunSummary& summary, int exitStatus, const Style& style,
                          const std::string& logError = {});

constexpr int kExitPass = 0;
constexpr int kExitFault = 1;  // also: less was tested than asked
constexpr int kExitUsage = 2;  // also: the port could not be opened
constexpr int kExitLog = 3;    // a pass, but the --log file does not hold all of it

// kExitPass when every reply was right and on time, at least one cycle was completed and the run
// was not cut short; then kExitLog when the log file failed. kExitFault otherwise.
int exitStatus(const RunTally& tally, const RunEnd& end = {});

}  // namespace tolv::cli
