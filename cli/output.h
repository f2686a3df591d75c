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

// The end of the output: the run summary (summaryText, summaryJson) and the exit status, as a
// few lines of text or one JSON object {"summary":{...}}.
std::string formatSummary(const RunSummary& summary, int exitStatus, const Style& style);

// 0 when every reply so far was right and on time, 1 otherwise.
int exitStatus(const RunTally& tally);

constexpr int kExitUsage = 2;  // also: the port could not be opened

}  // namespace tolv::cli
