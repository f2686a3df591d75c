// The runs of a command line, one per --port, side by side: each port has a session and a run of
// its own, with its own session file, summary and exit status; the output of all of them goes to
// standard output and the --log file, each line naming its port when there are several.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/outputfiles.h"
#include "cli/runner.h"
#include "session/pollsession.h"

namespace tolv::cli {

class PortRuns {
  public:
    // A session and a run for each port, their output going to `files`; nothing is opened
    // beyond the sessions' files. The options and files outlive the runs.
    PortRuns(const Options& options, const ProfilePtr& profile, OutputFiles& files);
    ~PortRuns();
    PortRuns(const PortRuns&) = delete;
    PortRuns& operator=(const PortRuns&) = delete;

    // Each port begins its run in turn; a port that cannot be started is reported and leaves
    // the others running. Returns how many runs are under way.
    std::size_t start();
    // Serves the event loop until the last run under way has ended.
    void wait();
    // Ends every run as the Cancel button does.
    void cancel();
    // Stops the sessions' workers, side by side: a closing console or a log-off leaves the
    // process a few seconds in all, however many ports are stuck. False when a worker did not
    // stop in time and may still be inside a port call.
    bool shutDown();
    // The reports written at the end: each run's timeline closed, the JUnit file, each port's
    // HTML report.
    void writeReports();
    // The summaries (and, for several ports, the line that sums them up) on standard output and
    // in the log; returns the exit status, the worst of the ports'.
    int writeSummaries();

  private:
    struct PortRun;

    // A line of output, with its port when there are several.
    std::string labelled(const std::string& text, const std::string& port) const;
    void writeLog(const std::string& text);

    const Options& options_;
    OutputFiles& files_;
    const bool several_;
    const Style style_;
    std::vector<std::unique_ptr<PortRun>> ports_;
    std::size_t running_ = 0;
    int status_ = kExitPass;  // of the ports that could not be started
    std::string logError_;    // set once the log file has failed; nothing is written to it since
};

}  // namespace tolv::cli
