// One poll session without widgets: the port object and its pending-command slot, the serial
// worker, the 500 ms poll timer, Start and Cancel with the port's open and close sequences, and
// the poll cycle fed by ticks and received lines. The window and the command-line runner are
// two views of it: they call Start and Cancel and show what the hooks report.
//
// Everything here runs on the thread that created the session (the UI thread); the worker hands
// its lines over to it by blocking calls. Hooks are called synchronously, so a hook must not
// wait for the worker (it may be running inside the worker's line hand-off).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "poll/pollcycle.h"
#include "poll/replycheck.h"
#include "poll/runtally.h"
#include "serial/link.h"
#include "serial/worker.h"
#include "session/runsummary.h"

namespace tolv {

// What the session takes from its surroundings; tests replace the worker and the clock of the
// shut-down wait.
struct PollSessionEnv {
    std::function<TThreadSer*(std::shared_ptr<SerialLink>)> createWorker;  // unset: TThreadSer
    std::function<std::chrono::steady_clock::time_point()> now;            // unset: steady_clock
    std::chrono::milliseconds shutdownWait{3000};
    std::function<RunSummary::WallTime()> wallClock;  // unset: system_clock
};

class PollSession : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollIntervalMs = 500;

    explicit PollSession(PollSessionEnv env = {});
    ~PollSession() override;

    // Hooks for the views, each optional.
    std::function<void(const std::string& message)> OnLog;  // one event-log entry
    // When set, the entry of a wrong reply comes here, with what the line was compared with,
    // instead of through OnLog.
    std::function<void(const std::string& message, const WrongReply& reply)> OnWrongReply;
    std::function<void()> OnPoll;  // after every tick and line: FState and FCount to show
    std::function<void(bool running)> OnRun;  // a run began (Start) or ended (Cancel, stop)
    // true: the open sequence completed (the port is in use, show it busy); false: the close
    // sequence ran.
    std::function<void(bool busy)> OnBusy;

    // The port and speed the next Start opens.
    std::string FPort;
    std::int32_t FBaud = 0;
    PollCycle poll;  // FState, FCount, FTimedOut
    RunTally tally;  // of the current or last run, cleared by Start
    // The current or last run: its tally, start, duration (up to now while it runs) and the
    // time of its last wrong reply or time-out.
    RunSummary summary() const;
    QTimer* tmr = nullptr;

    // Creates and starts the worker with its line handler. On failure logs "Fehler COM-Thread!"
    // and returns false; the session then runs without one and a run reports time-outs.
    bool startWorker();

    // A run: Start clears the count, opens the port and starts the timer; the run begins even
    // when the port did not open. Cancel logs "Abbruch" and ends it: timer off, step 0, port
    // closed. stop() ends it the same way without the log entry.
    void start();
    void cancel();
    void stop();
    // Ends the run on the beat: no new cycle begins; the run stops as soon as the current cycle
    // is complete, or at the next tick, which judges it by the time-out rule.
    void windDown();

    void SetPortOpen(bool Open);
    // A tick judges the cycle as it stood when the tick was due: lines read by then are taken
    // first, however busy the UI thread was. A request that went out late only because the
    // UI thread took its reply late (read in time) gets the next period: the tick leaves the
    // cycle running instead of blaming the device.
    void tmrTimer();
    // `readAt`: when the worker read the line (unset: now).
    void ReceiveLine(const std::string& Line,
                     std::optional<std::chrono::steady_clock::time_point> readAt = {});

    // Shut-down: timer off, stop request to the worker, port closed, one pass of events,
    // `afterStopRequest`, then events are served until the worker has ended or the wait has
    // run out; then the port object is released. Runs once.
    struct ShutDown {
        bool workerEnded;  // false: the wait ran out (the worker keeps only its own references)
        bool inTime;       // the wait's deadline had not passed when it was over
    };
    ShutDown shutDown(const std::function<void()>& afterStopRequest = {});

    bool running() const { return running_; }
    bool portOpen() const;
    const std::shared_ptr<SerialLink>& link() const { return link_; }
    TThreadSer* worker() const { return ThreadSer.data(); }
    bool threadDone() const { return ThreadDone; }

  private:
    void apply(const PollEffects& fx, const WrongReply* wrong = nullptr);
    void endRun(bool cancelled);
    void log(const std::string& message);
    std::chrono::steady_clock::time_point now() const;
    RunSummary::WallTime wallNow() const;

    PollSessionEnv env_;
    std::shared_ptr<SerialLink> link_;  // Ser and the pending-command slot
    QPointer<TThreadSer> ThreadSer;
    bool ThreadDone = false;
    bool running_ = false;
    bool windingDown_ = false;
    bool shutDown_ = false;
    std::optional<RunSummary::WallTime> started_;
    std::chrono::steady_clock::time_point startedAt_{};
    // When the next tick is due, rescheduled as the poll timer itself does after each tick.
    std::chrono::steady_clock::time_point nextTickDue_{};
    // The last line queued the next request after the tick was due, though it was read before.
    bool lateRequest_ = false;
    std::chrono::steady_clock::time_point endedAt_{};
    std::optional<RunSummary::WallTime> lastError_;
};

}  // namespace tolv
