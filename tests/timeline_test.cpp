#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/frames.h"
#include "poll/pollcycle.h"
#include "poll/runtally.h"
#include "poll/timeline.h"

namespace {

using tolv::PollCycle;
using tolv::RunTally;
using tolv::RunTimeline;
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
        event(minute, nullptr);  // the tick that sends CMD1 (and judges the last cycle)
        event(minute, &tolv::REPLY1);
        if (kind == Cycle::SilentAt3)
            event(minute, &tolv::REPLY2);
        else
            event(minute, kind == Cycle::WrongAt2 ? &kNoise : &tolv::REPLY2);
        if (kind != Cycle::SilentAt3)
            event(minute, &tolv::REPLY3);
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
    const std::vector<std::vector<std::int64_t>> want = {
        // cycles, right cycles, wrong, time-outs
        {3, 3, 0, 0},
        {2, 1, 1, 0},
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {1, 0, 0, 1},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].cycles, want[i][0]);
        EXPECT_EQ(m[i].rightCycles, want[i][1]);
        EXPECT_EQ(m[i].wrong, want[i][2]);
        EXPECT_EQ(m[i].timeOuts, want[i][3]);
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
        {0, 100, 1, 0},   {10, 100, 1, 10},  {100, 100, 1, 100},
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
        EXPECT_EQ(cycles, static_cast<std::int64_t>(c.minutes * (c.minutes - (c.minutes ? 1 : 0)) / 2));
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

TEST(TimelineCsv, AHeaderThenOneLinePerMinute) {
    EXPECT_EQ(tolv::timelineCsvHeader(),
              "minute,start,cycles,right_cycles,wrong_replies,timeouts,line_errors,"
              "replaced_frames,reply_p95_ms\n");
    TimelineMinute m{.cycles = 120, .rightCycles = 118, .wrong = 1, .timeOuts = 1,
                     .lineErrors = 4, .framesReplaced = 2};
    // Without a reply the time is left empty, not written as 0 ms.
    EXPECT_EQ(tolv::timelineCsvLine(1439, "2026-12-16T23:59:00.000+01:00", m),
              "1439,2026-12-16T23:59:00.000+01:00,120,118,1,1,4,2,\n");
    m.replyP95 = std::chrono::microseconds(38'240);
    EXPECT_EQ(tolv::timelineCsvLine(7, "2026-12-16T00:07:00.000+01:00", m),
              "7,2026-12-16T00:07:00.000+01:00,120,118,1,1,4,2,38.2\n");
}

}  // namespace
