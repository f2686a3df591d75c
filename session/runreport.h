// A run as one self-contained HTML page for people: what ran where, the verdict with its
// criteria, the steps' counts and reply times, the timeline as a strip chart and the first wrong
// replies aligned against what was expected. No scripts, no external assets: the file can be
// mailed, archived by CI or opened from a share as it is. No widgets.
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

// The page as XHTML-compatible markup (well-formed XML as well as HTML), UTF-8, inline CSS and an
// inline SVG chart. Every text from outside (port, host, reply bytes) goes through xmlEscape,
// control bytes as the log marks them ("<STX>").
std::string runReportHtml(const RunReport& report);

}  // namespace tolv
