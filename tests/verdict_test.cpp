// The verdict over a run's tally: the rule without limits, each limit, the rules no limit lifts
// (a complete cycle, the run to its end, the port, its line settings), and the order and words
// the views show.
#include <gtest/gtest.h>

#include <vector>

#include "session/verdict.h"

namespace {

using tolv::Criterion;
using tolv::judgeRun;
using tolv::RunOutcome;
using tolv::RunTally;
using tolv::VerdictLimits;

// Builds a tally by replacing the default one's error lists outright, so {} leaves a list with no
// step entries at all rather than zeros. The code under test must therefore sum lists of any
// length, empty ones included.
RunTally tally(std::int64_t cycles, std::int64_t rightCycles, std::vector<std::int64_t> wrong,
               std::vector<std::int64_t> timeOuts) {
    RunTally t;
    t.cycles = cycles;
    t.rightCycles = rightCycles;
    t.wrongReplies = wrong;
    t.timeOuts = timeOuts;
    return t;
}

// An omitted limit stays nullopt, which differs from 0 once a rate is given: limits({}, {}, 4.0)
// drops both count rules, while limits(0, 0, 4.0) would still demand no errors.
VerdictLimits limits(std::optional<std::int64_t> wrong, std::optional<std::int64_t> timeOuts,
                     std::optional<double> rate = {}) {
    // Filled by position, and the first two values have the same type: swapping them would still
    // compile and exchange the two count limits.
    return {wrong, timeOuts, rate, false, {}};
}

const RunTally kClean = tally(100, 100, {}, {});
const RunTally kTwoWrong = tally(100, 98, {0, 2, 0}, {});      // 2 errors per 100 cycles
const RunTally kOneTimeOut = tally(100, 99, {}, {0, 0, 1});    // 1 per 100
// 1 + 1 wrong replies and 1 + 1 time-outs make 4 errors in 100 cycles, so a limit on one kind can
// be tested while the other kind still has errors.
const RunTally kMixed = tally(100, 96, {1, 0, 1}, {1, 0, 1});  // 4 per 100
const RunTally kNoCycle = tally(0, 0, {}, {});
// 3 errors in 3 cycles is exactly 100 per 100, so a rate limit of 100 is kept and the missing
// right cycle is left as the sole reason to fail.
const RunTally kNoRightCycle = tally(3, 0, {0, 3, 0}, {});  // every cycle had a wrong reply
const RunTally kOnlyIncomplete = tally(2, 0, {}, {2, 0, 0});

// Clean but for a port that went away once, for 2 s.
RunTally awayOnce() {
    RunTally t = kClean;
    t.outages = 1;
    // Adding the time does not raise the outage count, so both have to be set; the texts below
    // expect "1 outage" from this tally.
    t.addOutageTime(std::chrono::seconds(2));
    return t;
}
// Clean but for the line settings the port refused at its open.
RunTally lineRefused() {
    RunTally t = kClean;
    t.linesRefused = 1;
    return t;
}
// Takes the other limits by value and sets the outage limit on that copy, so it can be laid over
// the result of limits().
VerdictLimits outageLimit(std::chrono::milliseconds longest, VerdictLimits l = {}) {
    l.maxOutage = longest;
    return l;
}

// Limits are inclusive: 2 wrong replies pass a limit of 2 and fail 1, and 4 errors in 100 cycles
// pass a rate of 4.0 and fail 3.99. Without any cycle there is no rate to compare, so a rate limit
// fails even at 100, beside the missing complete cycle.
TEST(Verdict, EachLimitReplacesTheNoErrorRuleForItsKindOnly) {
    const struct {
        const char* what;
        RunTally tally;
        VerdictLimits limits;
        // {} stands for a run that reached its end and kept its port. Either flag fails the run
        // whatever the limits say.
        RunOutcome outcome;
        bool pass;
        std::vector<std::string> failed;  // the ids of the failed criteria, in order
    } rows[] = {
        {"clean, no limits", kClean, {}, {}, true, {}},
        {"a wrong reply, no limits", kTwoWrong, {}, {}, false, {"max_wrong"}},
        {"a time-out, no limits", kOneTimeOut, {}, {}, false, {"max_timeouts"}},
        {"both, no limits", kMixed, {}, {}, false, {"max_wrong", "max_timeouts"}},
        {"wrong replies within their limit", kTwoWrong, limits(2, {}), {}, true, {}},
        {"wrong replies one past their limit", kTwoWrong, limits(1, {}), {}, false, {"max_wrong"}},
        {"a wrong-reply limit leaves time-outs at none",
         kMixed,
         limits(5, {}),
         {},
         false,
         {"max_timeouts"}},
        {"a time-out limit leaves wrong replies at none",
         kMixed,
         limits({}, 5),
         {},
         false,
         {"max_wrong"}},
        {"both limits kept", kMixed, limits(2, 2), {}, true, {}},
        {"limits of zero are the no-error rule",
         kOneTimeOut,
         limits(0, 0),
         {},
         false,
         {"max_timeouts"}},
        {"the rate alone bounds both kinds", kMixed, limits({}, {}, 4.0), {}, true, {}},
        {"the rate, just past", kMixed, limits({}, {}, 3.99), {}, false, {"max_error_rate"}},
        {"the rate and a count limit", kMixed, limits(1, {}, 10.0), {}, false, {"max_wrong"}},
        {"a rate of 0 is the no-error rule",
         kOneTimeOut,
         limits({}, {}, 0.0),
         {},
         false,
         {"max_error_rate"}},
        {"a rate of 100 for a run all wrong: no complete cycle",
         kNoRightCycle,
         limits({}, {}, 100.0),
         {},
         false,
         {"complete_cycle"}},
        {"no cycle, no limits", kNoCycle, {}, {}, false, {"complete_cycle"}},
        {"no cycle, generous limits",
         kNoCycle,
         limits(100, 100, 100.0),
         {},
         false,
         {"complete_cycle", "max_error_rate"}},
        {"only incomplete cycles, time-outs allowed",
         kOnlyIncomplete,
         limits(0, 10),
         {},
         false,
         {"complete_cycle"}},
        {"cut short, clean",
         kClean,
         {},
         {.cutShort = true, .portLost = false},
         false,
         {"ran_to_end"}},
        {"cut short, within limits",
         kTwoWrong,
         limits(5, 5),
         {.cutShort = true, .portLost = false},
         false,
         {"ran_to_end"}},
        {"the port lost, within limits",
         kOneTimeOut,
         limits(5, 5),
         {.cutShort = false, .portLost = true},
         false,
         {"port"}},
        {"an outage, no limits", awayOnce(), {}, {}, false, {"max_outage"}},
        {"an outage, every other limit generous",
         awayOnce(),
         limits(100, 100, 100.0),
         {},
         false,
         {"max_outage"}},
        {"an outage within its limit",
         awayOnce(),
         outageLimit(std::chrono::seconds(2)),
         {},
         true,
         {}},
        {"an outage past its limit",
         awayOnce(),
         outageLimit(std::chrono::seconds(1)),
         {},
         false,
         {"max_outage"}},
        {"line settings refused, no limits", lineRefused(), {}, {}, false, {"line_settings"}},
        {"line settings refused, every limit generous",
         lineRefused(),
         outageLimit(std::chrono::hours(1), limits(100, 100, 100.0)),
         {},
         false,
         {"line_settings"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const tolv::Verdict v = judgeRun(row.tally, row.limits, row.outcome);
        EXPECT_EQ(v.pass, row.pass);
        std::vector<std::string> failed;
        for (const Criterion* c : v.failed())
            failed.push_back(c->id);
        // Compares the whole list, so an extra failed criterion or a changed order is caught too,
        // not just a missing one.
        EXPECT_EQ(failed, row.failed);
    }
}

// Uses a clean run, since a criterion is listed when it is in effect, whether or not it failed.
TEST(Verdict, TheCriteriaJudgedAreThoseInEffectInAFixedOrder) {
    using Kind = Criterion::Kind;
    const auto kinds = [](const VerdictLimits& l) {
        std::vector<Kind> out;
        // The loop binds to a member of the temporary verdict, which keeps that verdict alive
        // until the loop ends. Going through a function that returns a reference would not ensure
        // this.
        for (const Criterion& c : judgeRun(kClean, l).criteria)
            out.push_back(c.kind);
        return out;
    };
    const std::vector<Kind> always = {Kind::CompleteCycle, Kind::RanToEnd, Kind::PortKept,
                                      Kind::LineSettings};
    auto withCounts = always;
    withCounts.insert(withCounts.end(), {Kind::WrongReplies, Kind::TimeOuts, Kind::Outage});
    EXPECT_EQ(kinds({}), withCounts);
    // A wrong-reply limit alone leaves the time-out criterion in place, at none allowed.
    EXPECT_EQ(kinds(limits(3, {})), withCounts);
    // A rate without count limits takes the place of both count criteria. The outage criterion
    // stays, and stays last.
    auto rateOnly = always;
    rateOnly.insert(rateOnly.end(), {Kind::ErrorRate, Kind::Outage});
    EXPECT_EQ(kinds(limits({}, {}, 1.0)), rateOnly);
    auto all = always;
    all.insert(all.end(), {Kind::WrongReplies, Kind::TimeOuts, Kind::ErrorRate, Kind::Outage});
    EXPECT_EQ(kinds(limits(1, 2, 1.0)), all);
}

TEST(Verdict, TheTextNamesEachFailedCriterionWithWhatTheRunDid) {
    EXPECT_EQ(judgeRun(kClean, {}).text(), "pass");
    // The 2 time-outs get no criterion of their own, because a rate is set and no time-out limit
    // is. They still count in the rate: 2 + 2 errors in 100 cycles.
    EXPECT_EQ(judgeRun(kMixed, limits(1, {}, 2.5)).text(),
              "fail: wrong replies: at most 1 (2 wrong replies); error rate: at most 2.5 % "
              "(4 errors in 100 cycles: 4.00 %)");
    EXPECT_EQ(judgeRun(kNoCycle, {}).text(),
              "fail: a complete cycle of right replies (0 right cycles of 0)");
    // The one time-out is within its limit of 1, so the text holds just the two outcome failures,
    // in the order of the criteria.
    EXPECT_EQ(judgeRun(kOneTimeOut, limits(0, 1), {.cutShort = true, .portLost = true}).text(),
              "fail: the run reached the end it was set to (stopped before its end); the port "
              "stayed usable (the port could not be opened or was lost)");
    RunTally both = awayOnce();
    both.linesRefused = 2;
    EXPECT_EQ(judgeRun(both, {}).text(),
              "fail: the port took the line settings (refused at 2 opens); outages: none (1 "
              "outage, the longest 2.0 s)");
}

// The summary's criteria line names the outage rule in effect; the line settings, which no
// limit lifts, are named only when they fail.
TEST(Verdict, TheCriteriaLineNamesTheOutageRule) {
    EXPECT_EQ(tolv::criteriaLine(judgeRun(kClean, {}), {}),
              "criteria:      wrong replies: at most 0, time-outs: at most 0, outages: none\n");
    // The same limits go to judgeRun and to criteriaLine, so that the line describes the rules the
    // verdict was reached by.
    const VerdictLimits l = outageLimit(std::chrono::seconds(30), limits(3, {}));
    EXPECT_EQ(tolv::criteriaLine(judgeRun(kClean, l), l),
              "criteria:      wrong replies: at most 3, time-outs: at most 0, outages: none longer "
              "than 30.0 s\n");
}

// A limit is broken once the count is past it, not when it is reached. A rate can still fall as
// cycles are added: 1 error in 10 cycles is 10 per 100, but 1 per 100 after 90 more clean cycles.
TEST(Verdict, OnlyAnExceededCountLimitEndsARunEarly) {
    const struct {
        const char* what;
        RunTally tally;
        VerdictLimits limits;
        // With a rate of 0.0 alone, the 2 wrong replies and 2 time-outs of kMixed break nothing
        // here, though judgeRun would fail that run at its end. With a time-out limit of 1 beside
        // the rate, the 2 time-outs do.
        bool broken;
    } rows[] = {
        {"clean", kClean, {}, false},
        {"the first wrong reply without limits", kTwoWrong, {}, true},
        {"the first time-out without limits", kOneTimeOut, {}, true},
        {"at the limit", kTwoWrong, limits(2, {}), false},
        {"past the limit", kTwoWrong, limits(1, {}), true},
        {"time-outs left at none by a wrong-reply limit", kMixed, limits(5, {}), true},
        {"the rate never ends a run early", kMixed, limits({}, {}, 0.0), false},
        {"a count limit beside the rate", kMixed, limits({}, 1, 50.0), true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tolv::limitBroken(row.tally, row.limits), row.broken) << row.what;
}

TEST(Verdict, TheErrorRateIsErrorsPerHundredCycles) {
    // No cycles means no rate, not a rate of 0. Callers have to check for that before they
    // dereference the result, as the next lines do only for tallies with cycles.
    EXPECT_EQ(tolv::errorRate(kNoCycle), std::nullopt);
    EXPECT_DOUBLE_EQ(*tolv::errorRate(kClean), 0.0);
    EXPECT_DOUBLE_EQ(*tolv::errorRate(kMixed), 4.0);
    // Errors at different steps are summed before dividing: 1 + 1 + 1 in 3 cycles.
    EXPECT_DOUBLE_EQ(*tolv::errorRate(tally(3, 0, {1, 1, 1}, {0, 0, 0})), 100.0);
}

// Cycles left incomplete while a lost port was away are the outage's: no time-out limit counts
// them, the time-out criterion names them apart, and --max-outage judges how long it lasted.
TEST(Verdict, TimeOutsDuringAnOutageAreNotTheDevicesAndTheLongestOutageHasALimit) {
    using namespace std::chrono_literals;
    RunTally t = kClean;
    t.outages = 2;
    // Kept apart from timeOuts, so the tally still counts as clean below.
    t.outageTimeOuts = 7;
    t.addOutageTime(3s);
    t.addOutageTime(12500ms);
    EXPECT_EQ(t.outageTime, 15500ms);
    EXPECT_EQ(t.longestOutage, 12500ms);
    EXPECT_TRUE(t.clean());

    // The longest outage is judged, not the sum: 13 s passes although the two outages last 15.5 s
    // together. A limit equal to the longest, 12.5 s, passes as well.
    const struct {
        std::optional<std::chrono::milliseconds> maxOutage;
        bool pass;
        const char* text;
    } rows[] = {
        {std::nullopt, false, "fail: outages: none (2 outages, the longest 12.5 s)"},
        {13s, true, "pass"},
        {12500ms, true, "pass"},
        {12s, false, "fail: outages: none longer than 12.0 s (2 outages, the longest 12.5 s)"},
    };
    for (const auto& row : rows) {
        VerdictLimits l;
        l.maxOutage = row.maxOutage;
        const tolv::Verdict v = judgeRun(t, l);
        EXPECT_EQ(v.pass, row.pass) << v.text();
        EXPECT_EQ(v.text(), row.text);
        // Holds for passing rows too, as the outage criterion is listed last whether or not it
        // failed.
        EXPECT_EQ(v.criteria.back().id, "max_outage");
    }

    // One time-out outside the outages now stands beside the 7 during them. The limit sees 1, not
    // 8, so none allowed fails and a limit of 1 passes.
    t.timeOuts = {1, 0, 0};
    EXPECT_EQ(judgeRun(t, outageLimit(13s)).text(),
              "fail: time-outs: at most 0 (1 time-out, 7 more during outages)");
    EXPECT_TRUE(judgeRun(t, outageLimit(13s, limits({}, 1))).pass);

    RunTally none = kClean;
    VerdictLimits l;
    l.maxOutage = 1s;
    // A criterion that is met carries its detail too, here for a run whose port did not go away.
    EXPECT_EQ(judgeRun(none, l).criteria.back().detail, "no outage");
}

}  // namespace
