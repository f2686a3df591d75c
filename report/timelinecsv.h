// A run's timeline (RunTimeline) as CSV, one line per minute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "poll/timeline.h"

namespace tolv {

// The timeline as CSV: timelineCsvHeader() once, then one timelineCsvLine() per minute, each
// with its line end. `startIso`: when the minute began, as the JSON output writes times.
// `steps`: the run's profile's steps; the last two columns hold a count for each, joined by
// ';', zeros for a clean minute too, so that every line has as many.
std::string timelineCsvHeader();
std::string timelineCsvLine(std::int64_t minute, const std::string& startIso,
                            const TimelineMinute& m, std::size_t steps);

}  // namespace tolv
