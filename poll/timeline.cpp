#include "poll/timeline.h"

#include <algorithm>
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
