#include "poll/timeline.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tolv {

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
    lineErrors += other.lineErrors;
    framesReplaced += other.framesReplaced;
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

double barHeight(const TimelineMinute& column, std::int64_t busiest, double full) {
    switch (column.outcome()) {
        case TimelineMinute::Outcome::Right:
            return std::max(2.0, full * static_cast<double>(column.cycles) /
                                     static_cast<double>(std::max<std::int64_t>(1, busiest)));
        case TimelineMinute::Outcome::Idle:
            return 1;
        case TimelineMinute::Outcome::TimedOut:
        case TimelineMinute::Outcome::Wrong:
            break;
    }
    return full;
}

std::int64_t axisStepMinutes(double pixelsPerMinute, double spacing) {
    static constexpr std::array<std::int64_t, 12> kSteps = {1,  2,   5,   10,  15,  30,
                                                            60, 120, 180, 360, 720, 1440};
    for (const std::int64_t s : kSteps) {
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
    const auto want = static_cast<std::size_t>(minute) + 1;
    if (minutes_.size() < want)
        minutes_.resize(want);
    // A call for a minute already passed (a report that arrived late) counts in the latest one:
    // the buckets stay in order and nothing is lost.
    TimelineMinute& m = minutes_.back();
    m.cycles += now.cycles - last_.cycles;
    m.rightCycles += now.rightCycles - last_.rightCycles;
    m.wrong += now.wrongTotal() - last_.wrongTotal();
    m.timeOuts += now.timeOutTotal() - last_.timeOutTotal();
    m.lineErrors += now.lineErrors - last_.lineErrors;
    m.framesReplaced += now.framesReplaced - last_.framesReplaced;
    // The percentile stands for the minute the replies came in, which may be the one before the
    // latest when a report crossed the minute's end on its way.
    const std::int64_t replyMinute = now.minuteReplies.minute;
    if (replyMinute >= 0 && static_cast<std::size_t>(replyMinute) < minutes_.size())
        minutes_[static_cast<std::size_t>(replyMinute)].replyP95 = now.minuteReplies.p95;
    last_ = now;
}

std::size_t minutesPerColumn(std::size_t minutes, std::size_t columns) {
    if (columns == 0 || minutes <= columns)
        return 1;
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
        const std::size_t end = std::min(minutes.size(), i + span);
        for (std::size_t j = i; j < end; ++j)
            column.merge(minutes[j]);
        out.push_back(column);
    }
    return out;
}

std::string timelineCsvHeader() {
    return "minute,start,cycles,right_cycles,wrong_replies,timeouts,line_errors,replaced_frames,"
           "reply_p95_ms\n";
}

std::string timelineCsvLine(std::int64_t minute, const std::string& startIso,
                            const TimelineMinute& m) {
    char buf[160];
    std::snprintf(buf, sizeof buf, ",%lld,%lld,%lld,%lld,%lld,%lld,",
                  static_cast<long long>(m.cycles), static_cast<long long>(m.rightCycles),
                  static_cast<long long>(m.wrong), static_cast<long long>(m.timeOuts),
                  static_cast<long long>(m.lineErrors), static_cast<long long>(m.framesReplaced));
    // A minute without a reply leaves its reply time empty rather than claiming 0 ms.
    return std::to_string(minute) + ',' + startIso + buf +
           (m.replyP95 ? millisecondsText(*m.replyP95) : std::string()) + '\n';
}

}  // namespace tolv
