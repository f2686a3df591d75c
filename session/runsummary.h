// The summary of a run: its tally with when it began, how long it lasted and when it last went
// wrong, as copyable text and as a JSON object. The window and the command-line runner show
// the same summary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "poll/profile.h"
#include "poll/runtally.h"

class QDateTime;

namespace tolv {

struct RunSummary {
    using WallTime = std::chrono::system_clock::time_point;

    RunTally tally;
    std::optional<WallTime> started;  // none before the first run
    std::chrono::milliseconds duration{0};
    std::optional<WallTime> lastError;  // the last wrong reply or time-out; none if none came
    ProfilePtr profile{};               // what the run polled; unset: the built-in device

    const DeviceProfile& device() const { return profile ? *profile : builtinProfile(); }

    double seconds() const { return static_cast<double>(duration.count()) / 1000.0; }
};

// Lines of "name: value" with a line end each:
//   started:       2026-12-16 08:09:42     (local time; "-" before the first run)
//   cycles:        7 (2 right)
//   requests:      16     (frames queued: the session's count)
//   written:       13     (of those, the ones written to the port)
//   replaced:      2 (before they were written)     (the device never saw those)
//   right replies: 10
//   wrong replies: 2 (step 1: 1, step 2: 1, step 3: 0)
//   time-outs:     4 (step 1: 2, step 2: 1, step 3: 1)
//   outages:       2 (12.5 s in all, longest 8.0 s, 5 time-outs meanwhile)
//                  (only after a lost port; ", the port still away at the end" before the ")"
//                  when it was)
//   reply step 1:  6 replies, min 1.2 ms, median 1.5 ms, p95 2.0 ms, p99 2.1 ms, max 2.1 ms
//   reply step 2:  ...                     ("none" while no reply of that step came)
//   reply step 3:  ...
//   last error:    2026-12-16 09:10:11     ("none" when there was none)
//   duration:      3725.5 s (1:02:05)
std::string summaryText(const RunSummary& summary);

// summaryText (with any lines of the same form after it) as one line, each "name: value" after
// the last, without the padding that aligns the values:
// "Run summary: started: 2026-12-16 08:09:42; cycles: 7 (2 right); ...".
std::string summaryLine(std::string_view text);

// One JSON object without a line end: "started" and "last_error" as ISO 8601 local time with
// its offset (null when unset), counters per step as arrays [step 1, step 2, step 3],
// "frames_written" and "frames_replaced", "reply_ms" as an array of one object per step
// {"count":6,"min":1.2,"median":1.5,"p95":2.0,"p99":2.1,"max":2.1} (times null without
// replies), "duration_s" with one decimal. After a lost port, "outages" after "time_outs":
// {"count":2,"total_s":12.5,"longest_s":8.0,"time_outs":5,"away_at_end":false}.
std::string summaryJson(const RunSummary& summary);

// The outages of a run as the summary's line gives them: "2 (12.5 s in all, longest 8.0 s, 5
// time-outs meanwhile)"; "none" for a run that kept its port.
std::string outageDetail(const RunTally& tally);

// Seconds with one decimal and a point whatever the locale: "3725.5".
std::string secondsText(double seconds);
// Seconds as hours, minutes and seconds: "1:02:05".
std::string clockText(double seconds);

// A time of the wall clock as local time, and as the text gives it: "2026-12-16 08:09:42".
QDateTime wallDateTime(RunSummary::WallTime time);
std::string localTimeText(RunSummary::WallTime time);

// A time as ISO 8601 with milliseconds and its offset, the form of every time in the JSON
// output.
std::string isoTime(const QDateTime& time);

}  // namespace tolv
