// One poll session without widgets: the port object and its pending-command slot, the serial
// worker, the poll timer, start and cancel with the port's open and close sequences, the poll
// cycle fed by ticks and received lines, and the event log with its session file. The window
// and the command-line runner are two views of it: they call start() and cancel(), read its log
// and show what its signals report.
//
// The machinery (PollEngine) runs on the session's own thread: the tick, the cycle and the
// tally go on while the thread that made the session is busy (a long copy, a modal dialog, a
// slow paint), and the worker's lines reach the cycle without it. The session is the face the
// views see, on the thread that made it. Its commands (start, cancel, the port's open and
// close, ...) are posted to the engine's thread and return at once: a port that takes seconds
// to open or close, or an engine's thread that is held, never holds up the views. What the
// engine does, for a command or on its own (ticks, lines), comes back as queued reports,
// signalled in the engine's order when this thread next serves its events (with quiet replies,
// a reply's that logged nothing waits for the next report that wakes this thread); a view
// follows the signals, or calls sync() where it may wait. The getters answer with the state the
// latest report left, and while a signal is being delivered, with the state at that report.
// Receivers live on this thread (or connect with Qt::DirectConnection). The event log belongs to
// this thread: an entry the engine makes is stamped with the time it was made and goes into the log
// when its report is delivered.
//
// With EngineThread::Caller the engine runs on this thread instead: each command has run and
// signalled what it did before it returns, as the tests that tick and feed lines by hand need.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "log/eventlog.h"
#include "poll/timeline.h"
#include "session/pollengine.h"
#include "session/runreport.h"

namespace tolv {

class PollSession : public QObject {
    Q_OBJECT
  public:
    explicit PollSession(PollSessionEnv env = {});
    ~PollSession() override;
    PollSession(const PollSession&) = delete;
    PollSession& operator=(const PollSession&) = delete;

    // The port and speed the next start() opens.
    void setPort(std::string port) { port_ = std::move(port); }
    const std::string& port() const { return port_; }
    void setBaud(std::int32_t baud) { baud_ = baud; }
    std::int32_t baud() const { return baud_; }
    // The device profile the next start() polls with (by default the built-in device), at the
    // speed setBaud() names.
    void setProfile(ProfilePtr profile);
    const DeviceProfile& profile() const { return *profile_; }
    const ProfilePtr& sharedProfile() const { return profile_; }
    // The profile's line at the session's speed.
    LineSettings line() const;

    // The poll cycle: its step (0 idle, 1..N waiting for that reply, N+1 complete), the requests
    // queued since the run began, and whether a time-out was logged with no complete cycle since.
    std::int32_t state() const { return view().state; }
    std::int32_t count() const { return view().count; }
    bool timedOut() const { return view().timedOut; }
    // Of the current or last run, cleared by start().
    const RunTally& tally() const { return view().tally; }
    // The current or last run: its tally, start, duration (up to now while it runs) and the
    // time of its last wrong reply or time-out.
    RunSummary summary() const;
    // The current or last run minute by minute, minute 0 beginning at summary().started; kept
    // from the reports as they are delivered.
    const RunTimeline& timeline() const { return timeline_; }
    // The current or last run as its report shows it: the port, its stable name and the line
    // settings it was started with, the summary, the timeline, its first wrong replies, read
    // back from the log, and the verdict.
    RunReport report() const;

    // The limits runs are judged by (none set by default: every reply right and on time, the
    // port never lost). With stop on error, a count limit broken ends the run: the log names
    // the limit ("Stop on error: wrong replies: at most 0 (1 wrong reply)") and the run ends
    // for RunEndReason::StoppedOnError, also when the limits change during a run.
    void setLimits(const VerdictLimits& limits);
    const VerdictLimits& limits() const { return limits_; }
    // The runs are set to end by themselves (after a number of cycles or a time): one that
    // cancel() ends was cut short, and fails. Off by default: Cancel is a run's end.
    void setEndSet(bool set) { endSet_ = set; }
    // How the current or last run went beyond its tally: cut short, its port not opened or lost
    // for good, or away while it runs or when it ended.
    RunOutcome outcome() const;
    // The current or last run judged by its tally, the limits and its outcome.
    Verdict verdict() const;
    // The lines a run summary ends with: the criteria and the verdict (criteriaLine,
    // verdictLine), as the session file's summary has them.
    std::string verdictLines() const;
    // Lives on the engine's thread; look, do not touch.
    const PollTimer& pollTimer() const { return engine_->pollTimer(); }

    // The event log: every entry the session and its views log, in order. Entries are added and
    // read on the session's thread; `logged` and `loggedWithDetail` tell of each one after it is
    // in the log.
    const EventLog& log() const { return log_; }
    // The profile the wrong reply logged as entry `entry` (EventLog's arrival index) was
    // compared with: a run's profile stays its own entries' even after another is chosen.
    ProfilePtr profileOfEntry(std::size_t entry) const;
    // Keeps the log in a new session file in the environment's folder from now on (call it
    // before the first entry). Returns an empty text, or the entry that says why the log stays
    // in memory.
    std::string openLog();
    // What openLog() keeps of the older session files (the environment's `keep` until then).
    void setRetention(const SessionRetention& keep) { env_.keep = keep; }
    // Before the first entry, for a view that shows no log pane (the runner): the log keeps
    // nothing per entry, so a long run's memory does not grow with its entries; log() then
    // reads no entry back (EventLog::setFlat).
    void setFlatLog() { log_.setFlat(); }
    // An entry of a view's own (start-up, settings, the port list), logged as the session's are.
    void addLog(const std::string& message);
    // A read of the session file came back short: goes on in a fresh file if it was cut, and
    // logs that.
    void checkLogFile();

    // Creates and starts the worker with its line handler. On failure logs "Fehler COM-Thread!"
    // and returns false; the session then runs without one and a run reports time-outs. Waits
    // for the engine (a thread is made, no port touched): once, before the first run.
    bool startWorker();
    // Returns once the engine has carried out every command posted so far, with what they
    // reported signalled and the getters showing the state they left. For a view that may wait
    // (the runner before it reads whether its port opened); the window never does. Without a
    // thread of its own the engine has done so already.
    void sync();

    // A run: start() clears the count, opens the port and starts the poll timer; the run begins
    // even when the port did not open. cancel() logs "Abbruch" and ends it: timer off, step 0,
    // port closed. stop() ends it the same way without the log entry.
    // The session file has a line of its own before a run's first entry ("Run started: port
    // /dev/ttyUSB0 (usb-...-port0), 9600 8E1, Tolvaroch 1.2.3") and after its last ("Run
    // summary: ...", summaryLine, ending with verdictLines()), also when shut-down ends it; the
    // views never see them.
    void start();
    void cancel();
    void stop();
    // A port lost during a run (unplugged, hung up) is tried again about once a second by the
    // ticks, by its stable link (stablePortPath) remembered at open, while the run goes on; when
    // it opens, "Port back after N s" is logged, the port purged and the next tick polls again.
    // Time-outs meanwhile count as the outage's (RunTally). Ending the run ends the trying. On
    // by default; off, a lost port stays closed until the next start().
    void setReconnect(bool on);
    bool reconnect() const { return reconnect_; }
    // The next runs' first tick comes `phase` later than one period after start(), and the
    // beat keeps its period from there: sessions of one process spread their ticks over the
    // period, so that no device waits for the others' requests and replies. None by default.
    void setPhase(std::chrono::milliseconds phase);
    // Quiet replies (off by default): polled() for a tick or reply that logged nothing and timed
    // nothing out may come only with the next report signalled at once (an entry, a time-out, a
    // run or port change), or once kQuietBacklog reports wait, still in order and each with the
    // state it left. A view that shows no live state (the runner) then has its thread woken every
    // few seconds in a clean run rather than for every tick and reply; until then the
    // getters may lag by the cycles since. flushReports() catches up.
    void setQuietReplies(bool on);
    // Quiet reports that wake this thread however clean the run: eight cycles of the built-in
    // device, four seconds.
    static constexpr std::size_t kQuietBacklog = 32;
    // Signals now every report that has come from the engine.
    void flushReports() { drain(); }
    // Ends the run on the beat: no new cycle begins; the run stops as soon as the current cycle
    // is complete, or at the next tick, which judges it by the time-out rule.
    // `reason`: why the view ends it, as RunEvent::Ended tells.
    void windDown(RunEndReason reason = RunEndReason::Stopped);
    // The runs that follow wind down by themselves once they have begun `cycles` cycles (0: no
    // limit), on the engine's thread, so a busy view cannot let one more cycle begin.
    void windDownAfter(std::int64_t cycles);
    // Ticks stop and the run stays as it is, port open: the window is closing and shut-down
    // follows.
    void stopTicks();

    // The port's open sequence (true) or close sequence (false), outside start() and cancel().
    void setPortOpen(bool open);
    // A tick judges the cycle as it stood when the tick was due: lines read by then are taken
    // first, however busy the engine's thread was. A request that went out late only because
    // that thread took its reply late (read in time) gets the next period: the tick leaves the
    // cycle running instead of blaming the device.
    void tick();
    // `readAt`: when the worker read the line (unset: now). `writtenAt`: when the request before
    // it was written (unset: unknown); with both, a line taken as a reply adds its reply time.
    void receiveLine(const std::string& line,
                     std::optional<std::chrono::steady_clock::time_point> readAt = {},
                     std::optional<std::chrono::steady_clock::time_point> writtenAt = {});

    // Shut-down: timer off, stop request to the worker, port closed, one pass of events,
    // `afterStopRequest`, then events are served until the worker has ended or the wait has
    // run out; then the port object is released and the engine's thread ended. Runs once.
    struct ShutDown {
        bool workerEnded;  // false: the wait ran out (the worker keeps only its own references)
        bool inTime;       // the wait's deadline had not passed when it was over
    };
    ShutDown shutDown(const std::function<void()>& afterStopRequest = {});
    // The shut-down of several sessions side by side, within about one session's time: every
    // worker is asked to stop first, then all are waited for together (each up to its own
    // deadline), then the engines' threads are ended together. A process that the system ends
    // a few seconds after telling it (a closing console, a log-off) keeps every run's record
    // however many ports are stuck. One result per session, in order; a session shut down
    // already is passed over.
    static std::vector<ShutDown> shutDownAll(const std::vector<PollSession*>& sessions);

    bool running() const { return view().running; }
    bool portOpen() const { return view().portOpen; }
    // The port was lost and has not come back yet.
    bool portAway() const { return view().portAway; }
    // How often the current or last run tried to open its lost port again.
    std::int64_t reopenAttempts() const { return view().reopenAttempts; }
    const std::shared_ptr<SerialLink>& link() const { return link_; }
    // Valid until shut-down.
    SerialWorker* worker() const { return worker_.data(); }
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
    // A lost port, its return, the end of a run and why; an ended run's event comes before its
    // runChanged(false).
    void runEvent(const RunEvent& event);
    // true: the open sequence completed (the port is in use, show it busy); false: the close
    // sequence ran.
    void busyChanged(bool busy);

  private:
    // A report, or (`here` set) what is to run on this thread at that point of them.
    struct Delivery {
        SessionReport report;
        std::function<void()> here;
    };
    // Reports on their way from the engine (on its thread or the worker's) to this one.
    struct Outbox {
        std::mutex lock;
        std::deque<Delivery> reports;         // guarded by lock
        std::optional<SessionState> settled;  // guarded by lock: the latest command's state
        bool open = true;                     // guarded by lock: the session still takes them
        bool queued = false;                  // guarded by lock: reports cross threads
        bool woken = false;  // guarded by lock: a drain is posted and has not found them all
    };
    static void post(PollSession* session, Outbox& box, SessionReport&& report);

    const SessionState& view() const;
    // Posts `fn` to the engine's thread; the state it leaves comes back as the reports do.
    // Without that thread, runs it here and returns with what it reported delivered.
    void call(std::function<void(PollEngine&)> fn);
    // The session file's start of a run, as start() found it.
    struct RunStart {
        std::string port;
        std::string portLink;
        LineSettings line;
        ProfilePtr profile;
    };
    // Runs `fn` on this thread in order with the reports, from whichever thread posts it.
    static void postHere(PollSession* session, Outbox& box, std::function<void()> fn);
    // The state a command left, from the engine's thread: the getters take it once the reports
    // before it are delivered, unless one after it came first.
    static void settle(PollSession* session, Outbox& box, SessionState&& state);
    // Delivers the reports that came from the engine; posted by name, so that nothing
    // but the outbox's lock carries data between the threads.
    Q_INVOKABLE void drain();
    void deliver(const SessionReport& report);
    void followTimeline(const SessionState& s);
    // Puts one entry into the log, stamped `stamp`, and tells the views.
    void log(const std::string& stamp, RunSummary::WallTime at, const std::string& message,
             const std::optional<WrongReply>& reply);
    // The session file's lines around a run.
    void noteRunStart(const RunStart& run);
    void noteRunEnd();
    void logNotice();
    // Starts the engine's thread and returns once it serves events; false if it did not start.
    static bool startEngineThread(QThread& thread);
    // The steps of shut-down: the run's end noted, the deadline set and the stop request
    // posted; serving events until each session's worker has ended or its deadline passed; the
    // engine's last step posted (its number; 0 without a thread of its own); then that step
    // waited for up to `join` and the port object released.
    void requestShutDown();
    static void awaitWorkers(std::span<PollSession* const> sessions);
    std::uint64_t postEngineEnd();
    ShutDown finishShutDown(std::uint64_t last, const QDeadlineTimer& join);
    std::chrono::steady_clock::time_point now() const;
    RunSummary::WallTime wallNow() const;

    PollSessionEnv env_;
    EventLog log_;
    std::string port_;
    std::int32_t baud_ = 0;
    bool reconnect_ = true;
    std::shared_ptr<SerialLink> link_;  // the port and the pending-command slot
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    std::unique_ptr<QThread> thread_;  // the engine's, unless it runs on this thread
    std::unique_ptr<PollEngine> engine_;
    bool threaded_ = false;    // the engine runs on thread_
    bool engineLost_ = false;  // its thread did not end: it is left to itself
    mutable SessionState view_;
    RunTimeline timeline_;
    std::chrono::steady_clock::time_point timelineStart_{};  // the run timeline_ follows
    QPointer<SerialWorker> worker_;
    bool workerDone_ = false;
    bool shutDown_ = false;
    std::chrono::steady_clock::time_point shutDownDeadline_{};
    bool runNoted_ = false;  // the file has the run's start and not yet its summary
    VerdictLimits limits_;
    bool endSet_ = false;
    // The current or last run as it was started, for its report.
    std::string runPort_;
    std::string runPortLink_;
    LineSettings runLine_;
    ProfilePtr profile_ = sharedBuiltinProfile();
    ProfilePtr runProfile_ = sharedBuiltinProfile();  // of the run the file has noted last
    // The run's first wrong replies and when they came, for its report: kept whole, since a
    // flat log cannot read them back.
    std::vector<ReportedReply> runWrongReplies_;
    // From which entry on wrong replies were compared with which profile, oldest first: an entry
    // only where the profile changed, so a session of one profile holds one.
    std::vector<std::pair<std::size_t, ProfilePtr>> entryProfiles_;
};

}  // namespace tolv
