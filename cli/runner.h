// The command-line view of a poll session: log entries (and progress lines) go to a sink as
// they come, the run ends after a number of cycles or a time (on the beat, see
// PollSession::windDown), when cancelled, when the port is lost for good or, asked to, when a
// limit is broken (the session stops it); the session's verdict makes the summary, the exit
// status and the JUnit report.
#pragma once

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/exitstatus.h"
#include "cli/options.h"
#include "report/junit.h"
#include "report/output.h"
#include "session/pollsession.h"

namespace tolv::cli {

class HeadlessRun {
  public:
    using Sink = std::function<void(const std::string& text)>;

    // Sets the session's port and speed and follows its signals while the run object lives.
    // `clock` stamps the entries (unset: the local time).
    HeadlessRun(PollSession& session, const Options& options, Sink sink,
                std::function<QDateTime()> clock = {});
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;

    // The device to poll (by default the built-in one), at its own speed. Before start().
    void setProfile(ProfilePtr profile);

    // Opens the port named in the options and begins the run. When the port cannot be opened
    // the run is ended again at once, false is returned and `reason` says why.
    bool start(std::string* reason);

    // SIGINT and SIGTERM: ends the run as the Cancel button does.
    void cancel();

    // Called once when the run has ended, from inside the session's signal; quitting the event
    // loop is the thing to do.
    std::function<void()> onEnded;

    // The --log file stopped taking the output, for `reason`; the summary says so and the exit
    // status is no pass.
    void logFailed(const std::string& reason);

    // The --junit file could not be written, for `reason`; the summary says so and the exit
    // status is no pass.
    void junitFailed(const std::string& reason);
    // The same for the --report file.
    void reportFailed(const std::string& reason);

    // Takes the run's timeline as CSV (timelineCsvHeader, timelineCsvLine): the header when
    // the run begins, each minute once it has ended, and the last one at the run's end; it
    // returns false once it can take no more, with `reason` set, and is not called again.
    using TimelineSink = std::function<bool(const std::string& text, std::string* reason)>;
    void writeTimeline(TimelineSink sink) { timelineSink_ = std::move(sink); }
    // The minutes not written yet, the last one included: the run has ended.
    void finishTimeline();

    Verdict verdict() const;
    int exitStatus() const;
    // The summary in the output's style, line ends included.
    std::string summary() const;
    // The run as a self-contained HTML page (runReportHtml).
    std::string htmlReport() const;
    // The run as the data of its JUnit test suite (junitXml).
    JUnitRun junitRun() const;

  private:
    void onDurationTimer();
    void onPolled();
    void onEntry(const std::string& message, const std::optional<WrongReply>& reply);
    // Writes the timeline's minutes up to `end` (exclusive) not written yet.
    void writeMinutes(std::size_t end);
    // How the run ended: the output files' troubles, and the session's outcome.
    RunEnd end() const;

    PollSession& session_;
    Options options_;
    Style style_;
    Sink sink_;
    std::function<QDateTime()> clock_;
    QTimer durationTimer_;  // re-armed until the deadline: a timer's wait is bounded
    QTimer progressTimer_;
    TimelineSink timelineSink_;
    std::size_t minutesWritten_ = 0;
    std::vector<StepFailures> steps_;  // for the JUnit report, one per step of the profile
    std::vector<std::int64_t> timeOutsSeen_;
    std::chrono::steady_clock::time_point deadline_{};
    RunEnd end_;  // the output files' troubles; the outcome is the session's
    bool started_ = false;
    bool ended_ = false;
    QObject receiver_;  // the session's signals reach the run while this lives
};

// The longest single wait of the duration timer, well inside the int of milliseconds a timer
// takes.
constexpr std::chrono::milliseconds kLongestTimerWait = std::chrono::hours(1);

// The duration timer's next wait for `remaining` time up to the deadline: all of it (rounded up
// to whole milliseconds), at most kLongestTimerWait; zero once the deadline has come.
std::chrono::milliseconds nextTimerWait(std::chrono::steady_clock::duration remaining);

}  // namespace tolv::cli
