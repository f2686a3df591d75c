// A run as a JUnit XML report, for CI systems that show test results: one test suite for the
// run (one per port when several ran side by side), a test case per step of the poll cycle
// (failed by its wrong replies and time-outs when the run failed, the first of them shown) and
// one per criterion of the verdict.
#pragma once

#include <QDateTime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/replycheck.h"
#include "session/runsummary.h"
#include "session/verdict.h"

namespace tolv::cli {

// The first failures of one step of the poll cycle.
struct StepFailures {
    std::optional<WrongReply> firstWrong;
    QDateTime firstWrongAt;
    QDateTime firstTimeOutAt;  // invalid: none
};

struct JUnitRun {
    std::string port;
    RunSummary summary;
    Verdict verdict;
    std::vector<StepFailures> steps = std::vector<StepFailures>(3);  // one per step; built-in: 3
    std::string output;  // the summary as text, for the suite's system-out
};

// The whole document, XML declaration included, UTF-8. Every text from outside (the port's
// name, replies) is escaped as the runner's text output escapes control bytes (<STX>, <xE4>),
// so no byte of a reply can make the document invalid.
std::string junitXml(const JUnitRun& run);
// Several runs, one test suite each, in one document: the counts of all of them, and the time
// of the longest, since they ran side by side.
std::string junitXml(const std::vector<JUnitRun>& runs);

}  // namespace tolv::cli
