// A run as its report shows it (report/reporthtml.h): what ran where, its summary and verdict,
// its timeline and its first wrong replies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "poll/replycheck.h"
#include "poll/timeline.h"
#include "session/runsummary.h"
#include "session/verdict.h"

namespace tolv {

// The wrong replies a report shows: the first ones of the run, enough to see a pattern.
inline constexpr std::size_t kReportedWrongReplies = 20;

struct ReportedReply {
    RunSummary::WallTime at;  // when it was logged
    WrongReply reply;
};

struct RunReport {
    std::string version;       // the program's
    std::string host;          // the machine that ran it
    std::string port;          // as the run opened it
    std::string portLink;      // the port's stable name (a by-id link); empty when none is known
    std::string lineSettings;  // "9600 8E1"
    RunSummary summary;
    Verdict verdict;
    std::vector<TimelineMinute> minutes;      // minute 0 began at summary.started
    std::vector<ReportedReply> wrongReplies;  // the first ones, kReportedWrongReplies at most
};

}  // namespace tolv
