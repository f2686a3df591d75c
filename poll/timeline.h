// A run minute by minute: when errors came, and whether they clustered. Each minute of the run
// (counted from its start, minute 0 first) gets one bucket of what the run's tally gained in
// it. A day is 1,440 buckets of a few dozen bytes, so a week-long run keeps under a megabyte.
// Which steps the wrong replies and time-outs came at is kept only for a minute that had any:
// a clean minute holds no list and allocates nothing.
//
// It is fed the tally as it stands, with the minute it stood so, and works out the gain since
// the last call itself: whoever sees a run's tally can keep its timeline, on any thread, without
// the poll cycle knowing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "poll/runtally.h"

namespace tolv {

// A step's wrong replies and time-outs in a minute (or a column of minutes).
struct StepErrors {
    std::int32_t step = 0;  // 1..N
    std::int32_t wrong = 0;
    std::int32_t timeOuts = 0;

    bool operator==(const StepErrors&) const = default;
};

struct TimelineMinute {
    std::int64_t cycles = 0;       // cycles begun in the minute
    std::int64_t rightCycles = 0;  // cycles completed right in the minute
    std::int64_t wrong = 0;        // wrong replies
    std::int64_t timeOuts = 0;
    std::int64_t lineErrors = 0;  // parity errors and breaks the port saw
    // Request frames a newer one replaced before they were written: the device never saw them.
    std::int64_t framesReplaced = 0;
    // The 95th percentile of the minute's reply times, all steps together; none without a reply.
    std::optional<ReplyTime> replyP95{};
    // The wrong replies and time-outs by step, in step order, only the steps that had any; as
    // RunTimeline and addStepErrors fill them in, they add up to `wrong` and `timeOuts`. Empty
    // for a minute without either.
    std::vector<StepErrors> byStep{};

    // Counts `moreWrong` wrong replies and `moreTimeOuts` time-outs more at `step` (1..N), in
    // the totals and by step.
    void addStepErrors(std::int32_t step, std::int64_t moreWrong, std::int64_t moreTimeOuts);
    // The step's counts; zeros for a step without any.
    StepErrors errorsAt(std::int32_t step) const;

    enum class Outcome { Idle, Right, TimedOut, Wrong };
    // What the minute's bar shows: a wrong reply outweighs a time-out, which outweighs right
    // cycles; a minute without a cycle is idle.
    Outcome outcome() const;
    // Adds another minute's counts (a chart column that stands for several minutes), step by
    // step. The column's reply time is the slower minute's: a slow minute is never averaged
    // away.
    void merge(const TimelineMinute& other);
};

class RunTimeline {
  public:
    // Empties it for a new run; `start` is the tally the run starts from.
    void reset(const RunTally& start = {});
    // The run's tally as it stood in minute `minute` (not before the last call's minute). A
    // minute with nothing in it stays as an empty bucket, so the timeline has no gaps.
    void update(std::int64_t minute, const RunTally& now);

    // One bucket per minute, minute 0 first, up to the last minute update() was called for.
    const std::vector<TimelineMinute>& minutes() const { return minutes_; }

  private:
    std::vector<TimelineMinute> minutes_;
    RunTally last_;
};

// The colour a bar of this outcome is drawn in, 0xRRGGBB: the window's chart and the HTML
// report show a run alike.
std::uint32_t outcomeRgb(TimelineMinute::Outcome outcome);

// The colour of the line of reply times over the bars, 0xRRGGBB.
inline constexpr std::uint32_t kReplyLineRgb = 0x224ea8;

// The line of the columns' reply times (TimelineMinute::replyP95) over a chart's bars, scaled to
// the slowest column so that it shows how the times moved: runs of points, each a column's index
// and its time's share of the slowest (0 to 1]. A column without a reply breaks the line. No run
// when no column had a reply.
struct ReplyLine {
    struct Point {
        std::size_t column;
        double share;
    };
    ReplyTime slowest{0};
    std::vector<std::vector<Point>> runs;
};
ReplyLine replyLineOf(const std::vector<TimelineMinute>& columns);

// The minutes merged into `columns` chart columns of equal span (the last may be shorter): a
// column stands for ceil(minutes / columns) minutes, so a single bad minute is never merged
// away. With no more minutes than columns, the minutes themselves.
std::vector<TimelineMinute> mergeMinutes(const std::vector<TimelineMinute>& minutes,
                                         std::size_t columns);
// How many minutes each merged column stands for.
std::size_t minutesPerColumn(std::size_t minutes, std::size_t columns);

// The height of a column's bar in a plot `full` high whose busiest column began `busiest`
// cycles: full for a wrong reply or a time-out, so that one bad minute stands out; for right
// cycles their share of the busiest, 2 at least; 1 for an idle column.
double barHeight(const TimelineMinute& column, std::int64_t busiest, double full);

// The minutes between two time labels of an axis that draws a minute `pixelsPerMinute` wide:
// the first of 1, 2, 5, 10, 15, 30 minutes, 1, 2, 3, 6, 12 hours that keeps the labels `spacing`
// pixels apart; a day when none does.
std::int64_t axisStepMinutes(double pixelsPerMinute, double spacing);

enum class StepCount { Wrong, TimeOuts };
// The steps a minute's (or column's) wrong replies or time-outs came at, as the window's chart
// and the HTML report put them after the count: " (step 2: 3, step 5: 1)"; empty when it had
// none.
std::string stepBreakdown(const TimelineMinute& m, StepCount which);

}  // namespace tolv
