#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "poll/timeline.h"
#include "report/timelinecsv.h"

namespace {

using tolv::StepErrors;
using tolv::TimelineMinute;

TimelineMinute withErrors(const std::vector<StepErrors>& byStep) {
    TimelineMinute m;
    m.cycles = 10;
    for (const StepErrors& e : byStep)
        m.addStepErrors(e.step, e.wrong, e.timeOuts);
    return m;
}

TEST(TimelineCsv, AHeaderThenOneLinePerMinute) {
    EXPECT_EQ(tolv::timelineCsvHeader(),
              "minute,start,cycles,right_cycles,wrong_replies,timeouts,line_errors,"
              "replaced_frames,reply_p95_ms,wrong_by_step,time_outs_by_step\n");
    TimelineMinute m{.cycles = 120, .rightCycles = 118, .lineErrors = 4, .framesReplaced = 2};
    m.addStepErrors(2, 1, 0);
    m.addStepErrors(3, 0, 1);
    // Without a reply the time is left empty, not written as 0 ms.
    EXPECT_EQ(tolv::timelineCsvLine(1439, "2026-12-16T23:59:00.000+01:00", m, 3),
              "1439,2026-12-16T23:59:00.000+01:00,120,118,1,1,4,2,,0;1;0,0;0;1\n");
    m.replyP95 = std::chrono::microseconds(38'240);
    EXPECT_EQ(tolv::timelineCsvLine(7, "2026-12-16T00:07:00.000+01:00", m, 3),
              "7,2026-12-16T00:07:00.000+01:00,120,118,1,1,4,2,38.2,0;1;0,0;0;1\n");
}

// The columns by step hold a count for every step of the run, clean minutes included, so every
// line of a run has as many fields; a step beyond the given count is not dropped.
TEST(TimelineCsv, TheStepColumnsHoldACountForEveryStep) {
    struct Case {
        const char* name;
        std::vector<StepErrors> byStep;
        std::size_t steps;
        std::string tail;  // the last two columns
    };
    const Case cases[] = {
        {"a clean minute of three steps", {}, 3, "0;0;0,0;0;0"},
        {"a clean minute of one step", {}, 1, "0,0"},
        {"one step", {{.step = 1, .wrong = 2, .timeOuts = 3}}, 1, "2,3"},
        {"a clean minute of sixteen steps",
         {},
         16,
         "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0,0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0"},
        {"the last of four steps", {{.step = 4, .wrong = 12}}, 4, "0;0;0;12,0;0;0;0"},
        {"a step beyond the count", {{.step = 4, .timeOuts = 1}}, 3, "0;0;0;0,0;0;0;1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = tolv::timelineCsvLine(0, "", withErrors(c.byStep), c.steps);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        const std::string body = line.substr(0, line.size() - 1);
        std::size_t commas = 0;
        for (const char ch : body)
            commas += ch == ',' ? 1 : 0;
        EXPECT_EQ(commas, 10U) << body;  // eleven columns, as the header has
        const std::size_t tail = body.rfind(',', body.rfind(',') - 1) + 1;
        EXPECT_EQ(body.substr(tail), c.tail);
    }
}

}  // namespace
