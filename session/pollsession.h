// One poll session without widgets: the port object and its pending-command slot, the serial
// worker, the poll timer, start and cancel with the port's open and close sequences, the poll
// cycle fed by ticks and received lines, and the event log with its session file. The window
// and the command-line runner are two views of it: they call start() and cancel(), read its log
// and show what its signals report.
//
// Everything here runs on the thread that created the session (the UI thread); the worker hands
// its lines over to it by blocking calls. Signals are delivered at once, on this thread, in the
// order the receivers connected: receivers live on this thread (or connect with
// Qt::DirectConnection). A receiver must not wait for the worker, since it may be running
// inside the worker's line hand-off.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "log/eventlog.h"
#include "log/sessionlog.h"
#include "poll/pollcycle.h"
#include "poll/replycheck.h"
#include "poll/runtally.h"
#include "serial/link.h"
#include "serial/worker.h"
#include "session/runsummary.h"

namespace tolv {

constexpr int kPollIntervalMs = 500;

// The beat of the poll cycle: once started, it calls the tick handler it was made with every
// kPollIntervalMs until stopped. The session starts it with a run and stops it when the run
// ends.
class PollTimer {
  public:
    virtual ~PollTimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes a session's poll timer around the session's tick handler.
using PollTimerFactory = std::function<std::unique_ptr<PollTimer>(std::function<void()> onTick)>;

// The program's poll timer. A precise one: a coarse timer may fire 25 ms early.
class QtPollTimer final : public PollTimer {
  public:
    explicit QtPollTimer(std::function<void()> onTick);
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    const QTimer& timer() const { return timer_; }

  private:
    QTimer timer_;
};

// What the session takes from its surroundings; tests replace the worker, the poll timer, the
// clocks and the log's folder.
struct PollSessionEnv {
    std::function<TThreadSer*(std::shared_ptr<SerialLink>)> createWorker;  // unset: TThreadSer
    std::function<std::chrono::steady_clock::time_point()> now;            // unset: steady_clock
    std::chrono::milliseconds shutdownWait{3000};
    std::function<RunSummary::WallTime()> wallClock;  // unset: system_clock
    PollTimerFactory createTimer;                     // unset: QtPollTimer
    std::optional<std::filesystem::path> logFolder;   // unset: defaultLogFolder()
    std::function<std::time_t()> logStart;            // names the session file; unset: the time now
    std::function<std::string()> timeText;            // an entry's time stamp; unset: logTimeText()
    SessionRetention keep;
};

class PollSession : public QObject {
    Q_OBJECT
  public:
    explicit PollSession(PollSessionEnv env = {});
    ~PollSession() override;

    // The port and speed the next start() opens.
    void setPort(std::string port) { port_ = std::move(port); }
    const std::string& port() const { return port_; }
    void setBaud(std::int32_t baud) { baud_ = baud; }
    std::int32_t baud() const { return baud_; }

    // The poll cycle: its step (0 idle, 1..3 waiting for that reply, 4 complete), the requests
    // queued since the run began, and whether a time-out was logged with no complete cycle since.
    std::int32_t state() const { return poll_.FState; }
    std::int32_t count() const { return poll_.FCount; }
    bool timedOut() const { return poll_.FTimedOut; }
    const PollCycle& pollCycle() const { return poll_; }
    // Of the current or last run, cleared by start().
    const RunTally& tally() const { return tally_; }
    // The current or last run: its tally, start, duration (up to now while it runs) and the
    // time of its last wrong reply or time-out.
    RunSummary summary() const;
    const PollTimer& pollTimer() const { return *timer_; }

    // The event log: every entry the session and its views log, in order. Entries are added and
    // read on the session's thread; `logged` and `loggedWithDetail` tell of each one after it is
    // in the log.
    const EventLog& log() const { return log_; }
    // Keeps the log in a new session file in the environment's folder from now on (call it
    // before the first entry). Returns an empty text, or the entry that says why the log stays
    // in memory.
    std::string openLog();
    // An entry of a view's own (start-up, settings, the port list), logged as the session's are.
    void addLog(const std::string& message);
    // A read of the session file came back short: goes on in a fresh file if it was cut, and
    // logs that.
    void checkLogFile();

    // Creates and starts the worker with its line handler. On failure logs "Fehler COM-Thread!"
    // and returns false; the session then runs without one and a run reports time-outs.
    bool startWorker();

    // A run: start() clears the count, opens the port and starts the poll timer; the run begins
    // even when the port did not open. cancel() logs "Abbruch" and ends it: timer off, step 0,
    // port closed. stop() ends it the same way without the log entry.
    void start();
    void cancel();
    void stop();
    // Ends the run on the beat: no new cycle begins; the run stops as soon as the current cycle
    // is complete, or at the next tick, which judges it by the time-out rule.
    void windDown();
    // Ticks stop and the run stays as it is, port open: the window is closing and shut-down
    // follows.
    void stopTicks();

    // The port's open sequence (true) or close sequence (false), outside start() and cancel().
    void setPortOpen(bool open);
    // A tick judges the cycle as it stood when the tick was due: lines read by then are taken
    // first, however busy the UI thread was. A request that went out late only because the
    // UI thread took its reply late (read in time) gets the next period: the tick leaves the
    // cycle running instead of blaming the device.
    void tick();
    // `readAt`: when the worker read the line (unset: now).
    void receiveLine(const std::string& line,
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
    TThreadSer* worker() const { return worker_.data(); }
    // The worker has made its last call into the session (or there never was one).
    bool workerDone() const { return workerDone_; }

  signals:
    // One event-log entry, twice, once it is in log(): `logged` with its text, `loggedWithDetail`
    // with the same text and, for a wrong reply, what the line was compared with. A view shows
    // one of the two.
    void logged(const std::string& message);
    void loggedWithDetail(const std::string& message, const std::optional<WrongReply>& reply);
    // After every tick and line: state() and count() to show.
    void polled();
    // A run began (start) or ended (cancel, stop).
    void runChanged(bool running);
    // true: the open sequence completed (the port is in use, show it busy); false: the close
    // sequence ran.
    void busyChanged(bool busy);

  private:
    void apply(const PollEffects& fx, const WrongReply* wrong = nullptr);
    void endRun(bool cancelled);
    void log(const std::string& message, const WrongReply* wrong = nullptr);
    std::chrono::steady_clock::time_point now() const;
    RunSummary::WallTime wallNow() const;

    PollSessionEnv env_;
    EventLog log_;
    std::string port_;
    std::int32_t baud_ = 0;
    PollCycle poll_;
    RunTally tally_;
    std::unique_ptr<PollTimer> timer_;
    std::shared_ptr<SerialLink> link_;  // the port and the pending-command slot
    QPointer<TThreadSer> worker_;
    bool workerDone_ = false;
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
