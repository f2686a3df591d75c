/*
 * Builds the JUnit document bottom-up from strings. junitXml for one run wraps it in a vector and
 * calls the overload for several; that one has suiteXml write each run and gather the counts, then
 * puts the root element around the suites. suiteXml in turn calls stepCase for each step and
 * criterionCase for each criterion. The cases are written before the opening tag they belong
 * under, because the tag's attributes carry counts known only once the cases are done.
 */
#include "report/junit.h"

#include <algorithm>

#include "common/escape.h"
#include "poll/frames.h"

namespace tolv::cli {

namespace {

// Starts with a space, so calls can be chained straight after an element's name or after one
// another. The value is escaped here and must be passed unescaped; the name goes out as it is.
std::string attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + xmlEscape(value) + "\"";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The test case of step `index` (0-based) and whether it failed: its wrong replies and time-outs
// fail it when the run failed.
std::string stepCase(const JUnitRun& run, std::size_t index, bool* failed) {
    // The run's step list sets how many cases there are, so the tally must have as many steps:
    // at() throws std::out_of_range when it has fewer.
    const RunTally& t = run.summary.tally;
    const std::int64_t wrong = t.wrongReplies.at(index);
    const std::int64_t timeOuts = t.timeOuts.at(index);
    const StepFailures& step = run.steps.at(index);
    std::string xml = "    <testcase" + attribute("classname", "tolvaroch-cli.poll") +
                      attribute("name", "step " + std::to_string(index + 1)) +
                      attribute("time", "0");
    // A step without errors passes even in a failed run; what failed the run then shows at its
    // criterion.
    if (wrong == 0 && timeOuts == 0) {
        *failed = false;
        return xml + "/>\n";
    }
    // Errors the limits allowed leave a passed run green in CI; they are shown all the same.
    *failed = !run.verdict.pass;
    // With 3 wrong replies and 1 time-out this becomes "3 wrong replies, 1 time-out"; the comma is
    // put in only when both kinds occurred.
    std::string message;
    if (wrong > 0)
        message = plural(wrong, "wrong reply", "wrong replies");
    if (timeOuts > 0)
        message += (message.empty() ? "" : ", ") + plural(timeOuts, "time-out", "time-outs");
    std::string text = "request:  " + escapeControls(run.summary.device().steps.at(index).request) + "\n";
    // The counts and these first failures come from separate parts of the run, so each detail is
    // written only if it was recorded.
    if (step.firstWrong) {
        text += "first wrong reply";
        if (step.firstWrongAt.isValid())
            text += ", at " + isoTime(step.firstWrongAt);
        text += ":\n" + describeWrongReply(*step.firstWrong);
    }
    if (step.firstTimeOutAt.isValid())
        text += "first time-out, at " + isoTime(step.firstTimeOutAt) +
                ": no reply before the next poll\n";
    // The element written must agree with the flag handed back: suiteXml counts failures by the
    // flag, and a reader of the report finds them by the element.
    if (!*failed) {
        return xml + ">\n      <system-out>" +
               xmlEscape("allowed by the limits: " + message + "\n" + text) +
               "</system-out>\n    </testcase>\n";
    }
    // A step with both kinds of error gets the type of the wrong reply; the message still names
    // both.
    return xml + ">\n      <failure" + attribute("message", message) +
           attribute("type", wrong > 0 ? "wrong_reply" : "time_out") + ">" + xmlEscape(text) +
           "</failure>\n    </testcase>\n";
}

// The test case of a criterion: a lost port is an error of the rig, not a failure of the device.
std::string criterionCase(const Criterion& c) {
    std::string xml = "    <testcase" + attribute("classname", "tolvaroch-cli.verdict") +
                      attribute("name", c.name) + attribute("time", "0");
    if (c.met)
        return xml + "/>\n";
    const char* element = c.kind == Criterion::Kind::PortKept ? "error" : "failure";
    return xml + ">\n      <" + element + attribute("message", c.detail) + attribute("type", c.id) +
           ">" + xmlEscape(c.name + ": " + c.detail + "\n") + "</" + element +
           ">\n    </testcase>\n";
}

// The counts of one suite, and in junitXml those of the whole document, so both elements write
// them through the same function.
struct SuiteCounts {
    int tests = 0;
    int failures = 0;
    int errors = 0;

    std::string attributes() const {
        return attribute("tests", std::to_string(tests)) +
               attribute("failures", std::to_string(failures)) +
               attribute("errors", std::to_string(errors));
    }
};

// One test suite, its counts added to `all`.
std::string suiteXml(const JUnitRun& run, SuiteCounts* all) {
    std::string cases;
    SuiteCounts counts;
    // Here `failures` grows by the flag stepCase sets, below by the criterion's kind. A lost port
    // goes to `errors`, matching the element criterionCase chose. A failed run can therefore count
    // more failures than it has failed steps.
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
        bool failed = false;
        cases += stepCase(run, i, &failed);
        ++counts.tests;
        counts.failures += failed ? 1 : 0;
    }
    for (const Criterion& c : run.verdict.criteria) {
        cases += criterionCase(c);
        ++counts.tests;
        if (!c.met)
            ++(c.kind == Criterion::Kind::PortKept ? counts.errors : counts.failures);
    }
    all->tests += counts.tests;
    all->failures += counts.failures;
    all->errors += counts.errors;
    // xmlEscape leaves line ends, which an attribute would keep; a port's name is one line, so
    // its line ends are written as its other control bytes are.
    std::string port;
    for (const char ch : run.port)
        port += ch == '\n' ? escapeControls("\n") : std::string(1, ch);
    std::string suite = "  <testsuite" + attribute("name", "tolvaroch-cli " + port) +
                        counts.attributes() + attribute("skipped", "0") +
                        attribute("time", secondsText(run.summary.seconds()));
    // A run without a start time gets no timestamp attribute, rather than an invented one.
    if (run.summary.started) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            run.summary.started->time_since_epoch())
                            .count();
        suite += attribute("timestamp", isoTime(QDateTime::fromMSecsSinceEpoch(ms)));
    }
    return suite + ">\n    <properties>\n      <property" + attribute("name", "port") +
           attribute("value", port) + "/>\n      <property" + attribute("name", "verdict") +
           attribute("value", run.verdict.text()) + "/>\n    </properties>\n" + cases +
           "    <system-out>" + xmlEscape(run.output) + "</system-out>\n  </testsuite>\n";
}

}  // namespace

std::string junitXml(const JUnitRun& run) {
    return junitXml(std::vector<JUnitRun>{run});
}

std::string junitXml(const std::vector<JUnitRun>& runs) {
    SuiteCounts all;
    std::string suites;
    // Stays 0 for an empty list, which still gives a complete document with no suite and zero
    // counts.
    double longest = 0;
    for (const JUnitRun& run : runs) {
        suites += suiteXml(run, &all);
        longest = std::max(longest, run.summary.seconds());
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
           attribute("name", "tolvaroch-cli") + all.attributes() +
           attribute("time", secondsText(longest)) + ">\n" + suites + "</testsuites>\n";
}

}  // namespace tolv::cli
