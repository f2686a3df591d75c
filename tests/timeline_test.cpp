#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "poll/frames.h"
#include "poll/pollcycle.h"
#include "poll/runtally.h"
#include "poll/timeline.h"

namespace tolv {

// Failures name the step and its counts rather than bytes.
void PrintTo(const StepErrors& e, std::ostream* os) {
    *os << "{step " << e.step << ": " << e.wrong << " wrong, " << e.timeOuts << " time-outs}";
}

}  // namespace tolv

namespace {

using tolv::PollCycle;
using tolv::RunTally;
using tolv::RunTimeline;
using tolv::StepCount;
using tolv::StepErrors;
using tolv::TimelineMinute;
using Outcome = TimelineMinute::Outcome;

const std::string kNoise = "\x04noise\r\n";

// A run driven through the real poll cycle and tally: each cycle is one of these.
enum class Cycle { Right, WrongAt2, SilentAt3 };

struct ScriptedRun {
    PollCycle poll;
    RunTally tally;
    RunTimeline timeline;

    void event(std::int64_t minute, const std::string* line) {
        tally.record(line ? poll.receiveLine(*line) : poll.tick());
        timeline.update(minute, tally);
    }
    void cycle(std::int64_t minute, Cycle kind) {
        event(minute, nullptr);  // the tick that sends kRequest1 (and judges the last cycle)
        event(minute, &tolv::kReply1);
        if (kind == Cycle::SilentAt3)
            event(minute, &tolv::kReply2);
        else
            event(minute, kind == Cycle::WrongAt2 ? &kNoise : &tolv::kReply2);
        if (kind != Cycle::SilentAt3)
            event(minute, &tolv::kReply3);
    }
};

TEST(RunTimeline, EachMinuteGetsWhatTheTallyGainedInIt) {
    ScriptedRun run;
    for (int i = 0; i < 3; ++i)
        run.cycle(0, Cycle::Right);
    run.cycle(1, Cycle::WrongAt2);
    run.cycle(1, Cycle::Right);
    // Minute 2 passes without a call. The cycle of minute 3 lacks its third reply, which the
    // tick of minute 4 finds.
    run.cycle(3, Cycle::SilentAt3);
    run.event(4, nullptr);

    const auto& m = run.timeline.minutes();
    ASSERT_EQ(m.size(), 5U);
    struct Want {
        std::int64_t cycles;
        std::int64_t rightCycles;
        std::int64_t wrong;
        std::int64_t timeOuts;
        std::vector<StepErrors> byStep;
    };
    const Want want[] = {
        // cycles, right cycles, wrong, time-outs, by step
        {3, 3, 0, 0, {}},                            // minute 0
        {2, 1, 1, 0, {{.step = 2, .wrong = 1}}},     // 1
        {0, 0, 0, 0, {}},                            // 2
        {1, 0, 0, 0, {}},                            // 3
        {1, 0, 0, 1, {{.step = 3, .timeOuts = 1}}},  // 4
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].cycles, want[i].cycles);
        EXPECT_EQ(m[i].rightCycles, want[i].rightCycles);
        EXPECT_EQ(m[i].wrong, want[i].wrong);
        EXPECT_EQ(m[i].timeOuts, want[i].timeOuts);
        EXPECT_EQ(m[i].byStep, want[i].byStep);
    }
    EXPECT_EQ(m[0].outcome(), Outcome::Right);
    EXPECT_EQ(m[1].outcome(), Outcome::Wrong);
    EXPECT_EQ(m[2].outcome(), Outcome::Idle);
    EXPECT_EQ(m[4].outcome(), Outcome::TimedOut);

    // The buckets add up to the run's tally: nothing counted twice or lost between minutes.
    TimelineMinute sum;
    for (const TimelineMinute& minute : m)
        sum.merge(minute);
    EXPECT_EQ(sum.cycles, run.tally.cycles);
    EXPECT_EQ(sum.rightCycles, run.tally.rightCycles);
    EXPECT_EQ(sum.wrong, run.tally.wrongTotal());
    EXPECT_EQ(sum.timeOuts, run.tally.timeOutTotal());
    for (std::int32_t step = 1; step <= 3; ++step) {
        const auto i = static_cast<std::size_t>(step - 1);
        EXPECT_EQ(sum.errorsAt(step).wrong, run.tally.wrongReplies[i]) << step;
        EXPECT_EQ(sum.errorsAt(step).timeOuts, run.tally.timeOuts[i]) << step;
    }
}

// A tally as a run of `wrong.size()` steps has it.
RunTally tallyOf(std::vector<std::int64_t> wrong, std::vector<std::int64_t> timeOuts) {
    RunTally t(wrong.size());
    t.wrongReplies = std::move(wrong);
    t.timeOuts = std::move(timeOuts);
    return t;
}

// Each minute gets each step's own gain, also when several steps gain in one call, when a call
// for a passed minute comes late, and when the run has another number of steps than the
// default tally the timeline was reset to (as a session resets it for a profile's run).
TEST(RunTimeline, EachMinuteGetsEachStepsGain) {
    struct Call {
        std::int64_t minute;
        RunTally tally;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::vector<std::vector<StepErrors>> want;  // by minute
    };
    const Case cases[] = {
        {"four steps from the default start",
         {{0, tallyOf({0, 0, 0, 0}, {0, 0, 0, 0})},
          {0, tallyOf({0, 0, 0, 2}, {0, 0, 0, 0})},
          {1, tallyOf({1, 0, 0, 2}, {0, 0, 0, 1})},
          {1, tallyOf({1, 0, 3, 2}, {0, 0, 0, 1})},
          {3, tallyOf({1, 0, 3, 2}, {0, 0, 0, 1})},
          {4, tallyOf({1, 0, 3, 2}, {0, 5, 0, 1})}},
         {{{.step = 4, .wrong = 2}},
          {{.step = 1, .wrong = 1}, {.step = 3, .wrong = 3}, {.step = 4, .timeOuts = 1}},
          {},
          {},
          {{.step = 2, .timeOuts = 5}}}},
        {"one step, a late call",
         {{2, tallyOf({1}, {0})}, {1, tallyOf({1}, {2})}, {3, tallyOf({2}, {2})}},
         {{}, {}, {{.step = 1, .wrong = 1, .timeOuts = 2}}, {{.step = 1, .wrong = 1}}}},
        {"sixteen steps, the last one",
         {{0, tallyOf(std::vector<std::int64_t>(16), std::vector<std::int64_t>(16))},
          {1,
           [] {
               RunTally t(16);
               t.wrongReplies[15] = 7;
               t.timeOuts[0] = 1;
               return t;
           }()}},
         {{}, {{.step = 1, .timeOuts = 1}, {.step = 16, .wrong = 7}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunTimeline timeline;
        timeline.reset();
        for (const Call& call : c.calls)
            timeline.update(call.minute, call.tally);
        const auto& m = timeline.minutes();
        ASSERT_EQ(m.size(), c.want.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m[i].byStep, c.want[i]);
            std::int64_t wrong = 0;
            std::int64_t timeOuts = 0;
            for (const StepErrors& e : c.want[i]) {
                wrong += e.wrong;
                timeOuts += e.timeOuts;
            }
            EXPECT_EQ(m[i].wrong, wrong);
            EXPECT_EQ(m[i].timeOuts, timeOuts);
        }
    }
}

// A clean minute keeps no list of steps at all: a week of clean minutes costs no allocation
// beyond the buckets themselves, nor does a chart column merged from clean minutes.
TEST(RunTimeline, ACleanMinuteAllocatesNoListOfSteps) {
    RunTimeline timeline;
    RunTally tally(16);
    for (std::int64_t minute = 0; minute < 5; ++minute) {
        tally.cycles += 100;
        tally.rightCycles += 100;
        tally.lineErrors += 1;
        timeline.update(minute, tally);
    }
    ++tally.wrongReplies[4];
    timeline.update(5, tally);
    tally.cycles += 100;
    timeline.update(6, tally);
    const auto& m = timeline.minutes();
    ASSERT_EQ(m.size(), 7U);
    for (std::size_t i = 0; i < m.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].byStep.capacity() == 0, i != 5);
    }
    const std::vector<TimelineMinute> clean(m.begin(), m.begin() + 5);
    const auto merged = tolv::mergeMinutes(clean, 1);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0].byStep.capacity(), 0U);
    EXPECT_EQ(merged[0].lineErrors, 5);
}

TimelineMinute withErrors(std::vector<StepErrors> byStep) {
    TimelineMinute m;
    m.cycles = 10;
    for (const StepErrors& e : byStep)
        m.addStepErrors(e.step, e.wrong, e.timeOuts);
    return m;
}

// A column of several minutes adds their counts step by step, keeps the steps in order and
// keeps the totals of minutes filled in without their steps.
TEST(TimelineMinute, MergeAddsStepByStep) {
    struct Case {
        const char* name;
        std::vector<TimelineMinute> minutes;
        std::vector<StepErrors> want;
        std::int64_t wrong;
        std::int64_t timeOuts;
    };
    const Case cases[] = {
        {"clean minutes", {withErrors({}), withErrors({})}, {}, 0, 0},
        {"one bad minute among clean ones",
         {withErrors({}), withErrors({{.step = 2, .wrong = 3}}), withErrors({})},
         {{.step = 2, .wrong = 3}},
         3,
         0},
        {"the same step in two minutes, others between and after",
         {withErrors({{.step = 3, .timeOuts = 1}}),
          withErrors({{.step = 1, .wrong = 1}, {.step = 3, .wrong = 2, .timeOuts = 1}}),
          withErrors({{.step = 16, .wrong = 4}, {.step = 2, .timeOuts = 1}})},
         {{.step = 1, .wrong = 1},
          {.step = 2, .timeOuts = 1},
          {.step = 3, .wrong = 2, .timeOuts = 2},
          {.step = 16, .wrong = 4}},
         7,
         3},
        {"a minute with totals only",
         {TimelineMinute{.cycles = 10, .wrong = 2, .timeOuts = 1},
          withErrors({{.step = 1, .wrong = 1}})},
         {{.step = 1, .wrong = 1}},
         3,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineMinute column;
        for (const TimelineMinute& m : c.minutes)
            column.merge(m);
        EXPECT_EQ(column.byStep, c.want);
        EXPECT_EQ(column.wrong, c.wrong);
        EXPECT_EQ(column.timeOuts, c.timeOuts);
        EXPECT_EQ(column.cycles, 10 * static_cast<std::int64_t>(c.minutes.size()));
        // mergeMinutes gives the same column.
        const auto merged = tolv::mergeMinutes(c.minutes, 1);
        ASSERT_EQ(merged.size(), 1U);
        EXPECT_EQ(merged[0].byStep, c.want);
    }
}

// The text the chart's tooltip and the report's bar title put after a count.
TEST(TimelineMinute, StepBreakdownNamesTheStepsWithThatKindOfError) {
    struct Case {
        std::vector<StepErrors> byStep;
        std::string wrong;
        std::string timeOuts;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{{.step = 2, .wrong = 3}}, " (step 2: 3)", ""},
        {{{.step = 1, .timeOuts = 1},
          {.step = 2, .wrong = 1},
          {.step = 5, .wrong = 2, .timeOuts = 4}},
         " (step 2: 1, step 5: 2)",
         " (step 1: 1, step 5: 4)"},
    };
    for (const Case& c : cases) {
        const TimelineMinute m = withErrors(c.byStep);
        EXPECT_EQ(tolv::stepBreakdown(m, StepCount::Wrong), c.wrong);
        EXPECT_EQ(tolv::stepBreakdown(m, StepCount::TimeOuts), c.timeOuts);
    }
}

TEST(RunTimeline, ALateCallForAPassedMinuteCountsInTheLatest) {
    RunTimeline timeline;
    RunTally tally;
    tally.cycles = 2;
    timeline.update(5, tally);
    tally.cycles = 3;
    timeline.update(4, tally);
    ASSERT_EQ(timeline.minutes().size(), 6U);
    EXPECT_EQ(timeline.minutes()[5].cycles, 3);
    EXPECT_EQ(timeline.minutes()[4].cycles, 0);
}

TEST(RunTimeline, ResetStartsFromTheGivenTally) {
    RunTimeline timeline;
    RunTally tally;
    tally.cycles = 7;
    tally.lineErrors = 2;
    timeline.update(0, tally);
    timeline.reset(tally);
    EXPECT_TRUE(timeline.minutes().empty());
    tally.cycles = 8;
    tally.lineErrors = 5;
    timeline.update(0, tally);
    ASSERT_EQ(timeline.minutes().size(), 1U);
    EXPECT_EQ(timeline.minutes()[0].cycles, 1);
    EXPECT_EQ(timeline.minutes()[0].lineErrors, 3);
}

TEST(TimelineMinute, AWrongReplyOutweighsATimeOutWhichOutweighsRightCycles) {
    struct Case {
        TimelineMinute minute;
        Outcome want;
    };
    const Case cases[] = {
        {{}, Outcome::Idle},
        {{.cycles = 120, .rightCycles = 120}, Outcome::Right},
        {{.cycles = 120, .rightCycles = 119, .timeOuts = 1}, Outcome::TimedOut},
        {{.cycles = 120, .rightCycles = 118, .wrong = 1, .timeOuts = 1}, Outcome::Wrong},
        // A cycle begun in the minute before and completed in this one.
        {{.rightCycles = 1}, Outcome::Right},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.minute.outcome(), c.want) << c.minute.cycles << "/" << c.minute.wrong;
}

// Every minute i holds i cycles and a wrong reply at minute 7 only.
std::vector<TimelineMinute> numbered(std::size_t n) {
    std::vector<TimelineMinute> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i].cycles = static_cast<std::int64_t>(i);
    if (n > 7)
        m[7].wrong = 1;
    return m;
}

TEST(MergeMinutes, ColumnsOfEqualSpanKeepEveryCountAndEveryBadMinute) {
    struct Case {
        std::size_t minutes;
        std::size_t columns;
        std::size_t span;
        std::size_t merged;
    };
    const Case cases[] = {
        {0, 100, 1, 0},    {10, 100, 1, 10},    {100, 100, 1, 100},
        {101, 100, 2, 51}, {1440, 700, 3, 480}, {1440, 1, 1440, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " into " + std::to_string(c.columns));
        const auto in = numbered(c.minutes);
        EXPECT_EQ(tolv::minutesPerColumn(c.minutes, c.columns), c.span);
        const auto out = tolv::mergeMinutes(in, c.columns);
        ASSERT_EQ(out.size(), c.merged);
        EXPECT_LE(out.size(), std::max<std::size_t>(c.columns, c.minutes == 0 ? 0 : 1));
        std::int64_t cycles = 0;
        std::size_t wrongColumns = 0;
        for (const TimelineMinute& column : out) {
            cycles += column.cycles;
            wrongColumns += column.outcome() == Outcome::Wrong ? 1 : 0;
        }
        EXPECT_EQ(cycles,
                  static_cast<std::int64_t>(c.minutes * (c.minutes - (c.minutes ? 1 : 0)) / 2));
        EXPECT_EQ(wrongColumns, c.minutes > 7 ? 1U : 0U);
        if (c.minutes > 7) {
            EXPECT_EQ(out[7 / c.span].wrong, 1);
        }
    }
}

// A minute's reply time belongs to the minute its replies came in, also when the tally that
// carries it is reported after the next minute began; minutes without replies have none.
TEST(RunTimeline, EachMinuteKeepsItsOwnReplyTimePercentile) {
    using std::chrono::milliseconds;
    RunTimeline timeline;
    RunTally tally;
    tally.framesReplaced = 1;
    tally.minuteReplies = {0, milliseconds(3)};
    timeline.update(0, tally);
    tally.minuteReplies = {0, milliseconds(5)};  // the last reply of minute 0, reported late
    timeline.update(1, tally);
    timeline.update(3, tally);  // minutes 1 to 3 without a reply
    tally.framesReplaced = 4;
    tally.minuteReplies = {3, milliseconds(7)};
    timeline.update(3, tally);

    const auto& m = timeline.minutes();
    ASSERT_EQ(m.size(), 4U);
    EXPECT_EQ(m[0].replyP95, std::optional<tolv::ReplyTime>(milliseconds(5)));
    EXPECT_FALSE(m[1].replyP95.has_value());
    EXPECT_FALSE(m[2].replyP95.has_value());
    EXPECT_EQ(m[3].replyP95, std::optional<tolv::ReplyTime>(milliseconds(7)));
    EXPECT_EQ(m[0].framesReplaced, 1);
    EXPECT_EQ(m[3].framesReplaced, 3);

    // A merged column shows its slowest minute's time, so one slow minute is never hidden.
    const auto merged = tolv::mergeMinutes(m, 1);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0].replyP95, std::optional<tolv::ReplyTime>(milliseconds(7)));
    EXPECT_EQ(merged[0].framesReplaced, 4);
}

// The reply-time line over the bars: scaled to the slowest column, broken where a column had no
// reply, so a gap in the replies never reads as a slope.
TEST(ReplyLine, RunsOfSharesOfTheSlowestBrokenByColumnsWithoutReply) {
    using std::chrono::milliseconds;
    using Times = std::vector<std::optional<int>>;
    using Runs = std::vector<std::vector<std::pair<std::size_t, double>>>;
    struct Case {
        const char* name;
        Times ms;
        Runs runs;
    };
    const Case cases[] = {
        {"no reply at all", {std::nullopt, std::nullopt}, {}},
        {"one run", {2, 8, 4}, {{{0, 0.25}, {1, 1.0}, {2, 0.5}}}},
        {"a gap breaks it", {4, std::nullopt, 8, 2}, {{{0, 0.5}}, {{2, 1.0}, {3, 0.25}}}},
        {"a reply of no time", {0, 5}, {{{0, 0.0}, {1, 1.0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TimelineMinute> columns(c.ms.size());
        for (std::size_t i = 0; i < c.ms.size(); ++i) {
            if (c.ms[i])
                columns[i].replyP95 = milliseconds(*c.ms[i]);
        }
        const tolv::ReplyLine line = tolv::replyLineOf(columns);
        Runs runs;
        for (const auto& points : line.runs) {
            runs.emplace_back();
            for (const auto& point : points)
                runs.back().emplace_back(point.column, point.share);
        }
        EXPECT_EQ(runs, c.runs);
    }
}

}  // namespace
