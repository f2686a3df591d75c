/*
 * Renders timeline minutes as CSV text, one call per line, with no state kept between calls. The
 * line function has to write its values in the header's column order. Each per-step list is packed
 * into a single column with ';', so the number of commas does not depend on the number of steps.
 */
#include "report/timelinecsv.h"

#include <algorithm>
#include <cstdio>

#include "poll/replytimes.h"

namespace tolv {

std::string timelineCsvHeader() {
    return "minute,start,cycles,right_cycles,wrong_replies,timeouts,line_errors,replaced_frames,"
           "reply_p95_ms,wrong_by_step,time_outs_by_step\n";
}

std::string timelineCsvLine(std::int64_t minute, const std::string& startIso,
                            const TimelineMinute& m, std::size_t steps) {
    // Six 64-bit values of at most 20 characters, seven commas and the NUL need 128 bytes, so
    // nothing is cut off.
    char buf[160];
    std::snprintf(buf, sizeof buf, ",%lld,%lld,%lld,%lld,%lld,%lld,",
                  static_cast<long long>(m.cycles), static_cast<long long>(m.rightCycles),
                  static_cast<long long>(m.wrong), static_cast<long long>(m.timeOuts),
                  static_cast<long long>(m.lineErrors), static_cast<long long>(m.framesReplaced));
    // Counts on byStep being in step order: with `steps` 3 and a last entry for step 5, five
    // counts are written.
    if (!m.byStep.empty())
        steps = std::max(steps, static_cast<std::size_t>(m.byStep.back().step));
    std::string wrongByStep;
    std::string timeOutsByStep;
    for (std::size_t i = 0; i < steps; ++i) {
        const StepErrors e = m.errorsAt(static_cast<std::int32_t>(i + 1));
        const char* const separator = i == 0 ? "" : ";";
        wrongByStep += separator + std::to_string(e.wrong);
        timeOutsByStep += separator + std::to_string(e.timeOuts);
    }
    // A minute without a reply leaves its reply time empty rather than claiming 0 ms.
    return std::to_string(minute) + ',' + startIso + buf +
           (m.replyP95 ? millisecondsText(*m.replyP95) : std::string()) + ',' + wrongByStep + ',' +
           timeOutsByStep + '\n';
}

}  // namespace tolv
