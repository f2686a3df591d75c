// The command-line view of a poll session: log entries go to a sink as they come, the run ends
// after a number of cycles or a time (on the beat, see PollSession::windDown) or when cancelled,
// and the run's tally makes the summary and the exit status.
#pragma once

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "session/pollsession.h"

namespace tolv::cli {

class HeadlessRun {
  public:
    using Sink = std::function<void(const std::string& text)>;

    // Sets the session's port and speed and follows its signals while the run object lives.
    // `clock` stamps the entries (unset: the local time).
    HeadlessRun(PollSession& session, const Options& options, Sink sink,
                std::function<QDateTime()> clock = {});

    // Opens the port named in the options and begins the run. When the port cannot be opened
    // the run is ended again at once, false is returned and `reason` says why.
    bool start(std::string* reason);

    // SIGINT and SIGTERM: ends the run as the Cancel button does.
    void cancel();

    // Called once when the run has ended, from inside the session's signal; quitting the event
    // loop is the thing to do.
    std::function<void()> OnEnded;

    // The --log file stopped taking the output, for `reason`; the summary says so and the exit
    // status is no pass.
    void logFailed(const std::string& reason);

    int exitStatus() const;
    // The summary in the output's style, line ends included.
    std::string summary() const;

  private:
    void onDurationTimer();

    PollSession& session_;
    Options options_;
    Style style_;
    Sink sink_;
    std::function<QDateTime()> clock_;
    QTimer durationTimer_;  // re-armed until the deadline: a timer's wait is bounded
    std::chrono::steady_clock::time_point deadline_{};
    RunEnd end_;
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
