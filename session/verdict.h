// Whether a run passed: its tally against the limits a user set, plainly computed so that the
// command-line runner and the window judge a run alike. No widgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/runtally.h"

namespace tolv {

// The limits a run is judged by. With none set, every reply must be right and on time and the
// port never lost. A count limit left unset allows no error of its kind, unless an error rate is
// set: then the rate alone bounds the kinds without a limit of their own. No other limit lifts
// the no-outage rule: only maxOutage does.
struct VerdictLimits {
    std::optional<std::int64_t> maxWrong;     // wrong replies in all
    std::optional<std::int64_t> maxTimeOuts;  // incomplete cycles in all
    std::optional<double> maxErrorRate;       // wrong replies and time-outs per 100 cycles
    bool stopOnError = false;  // the run ends once a count limit is broken (see limitBroken)
    std::optional<std::chrono::milliseconds> maxOutage{};  // the longest a lost port may stay away

    // The count limits in effect; none: no limit of its own.
    std::optional<std::int64_t> wrongLimit() const;
    std::optional<std::int64_t> timeOutLimit() const;
};

// How a run ended, beyond its tally.
struct RunOutcome {
    bool cutShort = false;  // stopped from outside before the end it was set to run to
    bool portLost = false;  // the port failed during the run, or never opened
};

struct Criterion {
    enum class Kind {
        CompleteCycle,
        RanToEnd,
        PortKept,
        LineSettings,
        WrongReplies,
        TimeOuts,
        ErrorRate,
        Outage
    };
    Kind kind;
    bool met = false;
    std::string id;      // stable, for machines: "complete_cycle", "max_wrong", ...
    std::string name;    // what it asks: "wrong replies: at most 3"
    std::string detail;  // what the run did: "5 wrong replies"
};

struct Verdict {
    bool pass = false;
    // Every criterion the run was judged by, met or not, in a fixed order: a complete cycle, to
    // the end, the port, the line settings, then the limits in effect (wrong replies, time-outs,
    // error rate, outages: none, or none longer than maxOutage). Time-outs while a lost port was
    // away are the outage's, not the device's: no limit counts them, the time-out criterion
    // names them apart.
    std::vector<Criterion> criteria;

    std::vector<const Criterion*> failed() const;
    // "pass", or "fail: " and the failed criteria, each "name (detail)", joined by "; ".
    std::string text() const;
};

// A pass needs every criterion met: at least one complete cycle of right replies, a run to the
// end it was set to run to, the port usable throughout, the line settings taken at every open,
// and each limit in effect kept.
Verdict judgeRun(const RunTally& tally, const VerdictLimits& limits,
                 const RunOutcome& outcome = {});

// A count limit in effect is already exceeded, so the run can no longer pass whatever follows.
// The error rate is judged at the end only: later cycles may bring it down.
bool limitBroken(const RunTally& tally, const VerdictLimits& limits);

// The error rate the limit is compared with: wrong replies and time-outs per 100 cycles; none
// without a cycle.
std::optional<double> errorRate(const RunTally& tally);

// The lines a run summary ends with where the limits are the user's to set, each with its line
// end: the limits in effect by their criteria's names and whether the run stops at a broken
// one, then the verdict (verdictLine).
//   criteria:      wrong replies: at most 3, time-outs: at most 0, stop on error
std::string criteriaLine(const Verdict& verdict, const VerdictLimits& limits);
//   verdict:       fail: wrong replies: at most 3 (5 wrong replies)
std::string verdictLine(const Verdict& verdict);

// How limits are written, by the command line and the settings file alike.
// A count limit: a whole number from 0 up, digits only.
std::optional<std::int64_t> parseLimitCount(std::string_view text);
// A percentage from 0 to 100: digits with at most one decimal point and at most
// kPercentDecimals digits after it ("2", "0.5", "12.25", "0.125"), what the window's Criteria
// dialog can show.
inline constexpr int kPercentDecimals = 3;
std::optional<double> parsePercent(std::string_view text);
// A percentage as parsePercent reads it back, in its shortest form: "0.5", "2".
std::string percentText(double percent);

}  // namespace tolv
