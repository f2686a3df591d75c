// What tolvaroch-cli writes: log entries, the summary of a run and the exit status, as plain
// functions of their data.
#pragma once

#include <QDateTime>
#include <string>
#include <string_view>

#include "poll/runtally.h"

namespace tolv::cli {

struct Style {
    bool json = false;
    bool raw = false;  // text only: the message's bytes unchanged
};

// One entry, line end included: "HH:mm:ss message" with control bytes escaped (escapeControls)
// unless raw, or {"time":"<ISO 8601 with offset>","message":"..."}.
std::string formatEntry(const QDateTime& time, std::string_view message, const Style& style);

// The end of the output: cycles, requests, right and wrong replies and time-outs per step, the
// duration and the exit status, as a few lines of text or one JSON object {"summary":{...}}.
std::string formatSummary(const RunTally& tally, double seconds, int exitStatus,
                          const Style& style);

// 0 when every reply so far was right and on time, 1 otherwise.
int exitStatus(const RunTally& tally);

constexpr int kExitUsage = 2;  // also: the port could not be opened

}  // namespace tolv::cli
