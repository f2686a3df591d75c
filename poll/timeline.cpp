/*
 * Turns the running totals of a run into one bucket per minute and prepares the buckets for
 * drawing. RunTimeline::update adds what the tally gained since the previous call, counted from
 * the tally given to reset. mergeMinutes joins neighbouring minutes when there are more of them
 * than columns. The remaining functions derive a column's colour, bar height, reply-time line and
 * error text, and the spacing of the axis marks.
 */
#include "poll/timeline.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

namespace tolv {

// A week of minutes in their buckets, the per-step lists of the minutes with errors aside.
static_assert(sizeof(TimelineMinute) * 7 * 1440 < std::size_t{1024} * 1024);

namespace {

// A column of many busy minutes stops at the largest count rather than wrapping round.
std::int32_t addCount(std::int32_t count, std::int64_t more) {
    // The sum is formed in 64 bits and clamped before it is narrowed.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(count + more, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// A step beyond the end of the list counts as 0, so tallies with different numbers of steps can be
// subtracted.
std::int64_t countAt(const std::vector<std::int64_t>& perStep, std::size_t i) {
    return i < perStep.size() ? perStep[i] : 0;
}

// Adds to the step's entry of `byStep`, kept in step order and without an entry of zeros.
void addByStep(std::vector<StepErrors>& byStep, std::int32_t step, std::int64_t wrong,
               std::int64_t timeOuts) {
    if (wrong == 0 && timeOuts == 0)
        return;
    // Finds the step's entry or the place where it belongs: with entries for steps 1 and 4, step 3
    // goes in before 4.
    auto at = std::lower_bound(byStep.begin(), byStep.end(), step,
                               [](const StepErrors& e, std::int32_t s) { return e.step < s; });
    if (at == byStep.end() || at->step != step)
        at = byStep.insert(at, StepErrors{step});
    at->wrong = addCount(at->wrong, wrong);
    at->timeOuts = addCount(at->timeOuts, timeOuts);
    // Changes are signed, so an entry can return to zero; it is then dropped.
    if (at->wrong == 0 && at->timeOuts == 0)
        byStep.erase(at);
}

}  // namespace

void TimelineMinute::addStepErrors(std::int32_t step, std::int64_t moreWrong,
                                   std::int64_t moreTimeOuts) {
    wrong += moreWrong;
    timeOuts += moreTimeOuts;
    addByStep(byStep, step, moreWrong, moreTimeOuts);
}

StepErrors TimelineMinute::errorsAt(std::int32_t step) const {
    const auto at = std::find_if(byStep.begin(), byStep.end(),
                                 [step](const StepErrors& e) { return e.step == step; });
    return at != byStep.end() ? *at : StepErrors{step};
}

// The order of the tests is the ranking: one wrong reply outweighs any number of time-outs, and
// either outweighs right cycles. rightCycles is tested too because a cycle may begin in one minute
// and be completed in the next.
TimelineMinute::Outcome TimelineMinute::outcome() const {
    if (wrong > 0)
        return Outcome::Wrong;
    if (timeOuts > 0)
        return Outcome::TimedOut;
    if (cycles > 0 || rightCycles > 0)
        return Outcome::Right;
    return Outcome::Idle;
}

void TimelineMinute::merge(const TimelineMinute& other) {
    cycles += other.cycles;
    rightCycles += other.rightCycles;
    wrong += other.wrong;
    timeOuts += other.timeOuts;
    for (const StepErrors& e : other.byStep)
        addByStep(byStep, e.step, e.wrong, e.timeOuts);
    lineErrors += other.lineErrors;
    framesReplaced += other.framesReplaced;
    // Percentiles cannot be added, so the greater one stands for both: 20 ms and 35 ms merge to 35
    // ms. A minute without replies changes nothing.
    if (other.replyP95 && (!replyP95 || *other.replyP95 > *replyP95))
        replyP95 = other.replyP95;
}

std::uint32_t outcomeRgb(TimelineMinute::Outcome outcome) {
    switch (outcome) {
        case TimelineMinute::Outcome::Wrong:
            return 0xcc3333;
        case TimelineMinute::Outcome::TimedOut:
            return 0xe39b2d;
        case TimelineMinute::Outcome::Right:
            return 0x3a9d4a;
        case TimelineMinute::Outcome::Idle:
            break;
    }
    return 0xc8c8c8;
}

ReplyLine replyLineOf(const std::vector<TimelineMinute>& columns) {
    ReplyLine line;
    for (const TimelineMinute& c : columns) {
        if (c.replyP95)
            line.slowest = std::max(line.slowest, *c.replyP95);
    }
    // Without a time above zero there is no scale, and the division below would be by zero.
    if (line.slowest <= ReplyTime{0})
        return line;
    const auto slowest = static_cast<double>(line.slowest.count());
    bool broken = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::optional<ReplyTime>& t = columns[i].replyP95;
        if (!t) {
            broken = true;
            continue;
        }
        // A new run starts at the first time after a gap, so no line is drawn across columns
        // without replies. Times of 20, none, 40 and 10 ms give the runs {0.5} and {1.0, 0.25}.
        if (std::exchange(broken, false))
            line.runs.emplace_back();
        line.runs.back().push_back({i, static_cast<double>(t->count()) / slowest});
    }
    return line;
}

double barHeight(const TimelineMinute& column, std::int64_t busiest, double full) {
    switch (column.outcome()) {
        case TimelineMinute::Outcome::Right:
            // Scaled to the busiest column: 30 cycles of 60 with a full height of 40 give 20. The
            // minimum of 2 keeps a nearly empty column above the idle height of 1, and a `busiest`
            // of 0 does not divide by zero.
            return std::max(2.0, full * static_cast<double>(column.cycles) /
                                     static_cast<double>(std::max<std::int64_t>(1, busiest)));
        case TimelineMinute::Outcome::Idle:
            return 1;
        case TimelineMinute::Outcome::TimedOut:
        case TimelineMinute::Outcome::Wrong:
            break;
    }
    // Columns with errors take the full height however few cycles they hold.
    return full;
}

std::int64_t axisStepMinutes(double pixelsPerMinute, double spacing) {
    static constexpr std::array<std::int64_t, 12> kSteps = {1,  2,   5,   10,  15,  30,
                                                            60, 120, 180, 360, 720, 1440};
    for (const std::int64_t s : kSteps) {
        // The steps ascend, so the first that fits is the smallest: at 0.5 pixels per minute and a
        // spacing of 60, that is 120 minutes. If none fits, a day is used.
        if (static_cast<double>(s) * pixelsPerMinute >= spacing)
            return s;
    }
    return kSteps.back();
}

void RunTimeline::reset(const RunTally& start) {
    minutes_.clear();
    last_ = start;
}

void RunTimeline::update(std::int64_t minute, const RunTally& now) {
    if (minute < 0)
        minute = 0;
    // Minutes count from 0, so minute 5 needs six buckets; minutes skipped since the last call
    // become empty ones.
    const auto want = static_cast<std::size_t>(minute) + 1;
    if (minutes_.size() < want)
        minutes_.resize(want);
    // A call for a minute already passed (a report that arrived late) counts in the latest one:
    // the buckets stay in order and nothing is lost.
    TimelineMinute& m = minutes_.back();
    // Both tallies hold totals since the run began, so only their difference belongs to this
    // minute: 103 cycles after 100 adds 3.
    m.cycles += now.cycles - last_.cycles;
    m.rightCycles += now.rightCycles - last_.rightCycles;
    // Step by step, which adds up to the totals' gain.
    const std::size_t steps = std::max(now.steps(), last_.steps());
    for (std::size_t i = 0; i < steps; ++i) {
        m.addStepErrors(static_cast<std::int32_t>(i + 1),
                        countAt(now.wrongReplies, i) - countAt(last_.wrongReplies, i),
                        countAt(now.timeOuts, i) - countAt(last_.timeOuts, i));
    }
    m.lineErrors += now.lineErrors - last_.lineErrors;
    m.framesReplaced += now.framesReplaced - last_.framesReplaced;
    // The percentile stands for the minute the replies came in, which may be the one before the
    // latest when a report crossed the minute's end on its way.
    const std::int64_t replyMinute = now.minuteReplies.minute;
    // A minute of -1 means no replies yet. The value is replaced, not added, as each report
    // carries the percentile anew.
    if (replyMinute >= 0 && static_cast<std::size_t>(replyMinute) < minutes_.size())
        minutes_[static_cast<std::size_t>(replyMinute)].replyP95 = now.minuteReplies.p95;
    // Comes last because every gain above is measured against the old tally; without it the same
    // counts would be added again.
    last_ = now;
}

std::size_t minutesPerColumn(std::size_t minutes, std::size_t columns) {
    if (columns == 0 || minutes <= columns)
        return 1;
    // Rounds up so that the columns suffice: 100 minutes in 30 columns give 4 minutes each and
    // fill 25.
    return (minutes + columns - 1) / columns;
}

std::vector<TimelineMinute> mergeMinutes(const std::vector<TimelineMinute>& minutes,
                                         std::size_t columns) {
    const std::size_t span = minutesPerColumn(minutes.size(), columns);
    if (span == 1)
        return minutes;
    std::vector<TimelineMinute> out;
    out.reserve((minutes.size() + span - 1) / span);
    for (std::size_t i = 0; i < minutes.size(); i += span) {
        TimelineMinute column;
        // The last column may cover fewer minutes than the others.
        const std::size_t end = std::min(minutes.size(), i + span);
        for (std::size_t j = i; j < end; ++j)
            column.merge(minutes[j]);
        out.push_back(column);
    }
    return out;
}

std::string stepBreakdown(const TimelineMinute& m, StepCount which) {
    std::string text;
    for (const StepErrors& e : m.byStep) {
        const std::int32_t n = which == StepCount::Wrong ? e.wrong : e.timeOuts;
        if (n == 0)
            continue;
        // The first step listed opens the bracket and later ones follow a comma: " (step 1: 2,
        // step 3: 1)". With no errors of this kind the text stays empty.
        text += (text.empty() ? " (step " : ", step ") + std::to_string(e.step) + ": " +
                std::to_string(n);
    }
    return text.empty() ? text : text + ')';
}

}  // namespace tolv
