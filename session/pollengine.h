// The machinery of a poll session: the poll timer, the poll cycle and the run's tally, the
// worker and its line hand-off, and the port's open and close sequences. It lives on one thread
// (the session's own, or the thread that made the session when a test drives it by hand) and is
// called only there; the worker hands its lines to that thread, so a reply reaches the cycle
// and the next request goes out however busy the window's thread is.
//
// It tells its session what happened through one report function, in order, each report with
// the state it left behind (PollSession turns them into log entries and signals for its views).
// Another thread hands it steps through runStep() and postStep(), which order the two threads
// by a lock of their own rather than by Qt's event queue, so the thread checkers see the order.
//
// With its own thread the engine takes the worker's lines on the worker's thread instead
// (takeLinesOnWorker()): a reply is judged and the next request queued where it was read, and the
// engine's thread wakes for ticks and steps only. Everything of the engine is then guarded by one
// lock, held by whichever thread runs engine code: a step, a tick, a worker's notice or a line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log/sessionlog.h"
#include "platform/timerbeat.h"

#include "poll/pollcycle.h"
#include "poll/replycheck.h"
#include "poll/replytimes.h"
#include "poll/runtally.h"
#include "serial/link.h"
#include "serial/portuse.h"
#include "serial/worker.h"
#include "session/runsummary.h"
#include "session/verdict.h"

namespace tolv {

// The built-in device's poll period.
constexpr int kPollIntervalMs = 500;
// How long a lost port is left before it is tried again while the run goes on: at least this,
// every second tick of the built-in device, about once a second (less than two of its
// intervals, so a tick that comes a little early still counts), and up to twice this, drawn at
// random for each try. A device that comes and goes in step with fixed tries would otherwise be
// found away at every one of them.
constexpr std::chrono::milliseconds kReopenEvery{3 * kPollIntervalMs / 2};

// The names the system shows for a session's threads (top -H): its engine's and its serial
// worker's. At most 15 bytes, Linux' limit.
inline constexpr const char* kEngineThreadName = "tolv-engine";
inline constexpr const char* kWorkerThreadName = "tolv-serial";

// The wait before the next try for a draw `unit` in [0, 1): from kReopenEvery up to (not
// including) twice it.
std::chrono::milliseconds reopenWait(double unit);

// How the worker cuts a profile's replies from the line.
FrameEnd frameEndOf(const DeviceProfile& profile);

// The beat of the poll cycle: once started, it calls the tick handler it was made with every
// interval (kPollIntervalMs unless set) until stopped. The session starts it with a run and
// stops it when the run ends.
class PollTimer {
  public:
    virtual ~PollTimer() = default;
    // Takes effect at the next start().
    virtual void setInterval(std::chrono::milliseconds /*interval*/) {}
    // The first tick comes this much later than one interval after start(), the beat then keeps
    // its interval: sessions of one process spread their ticks over the period rather than all
    // waking at once. Takes effect at the next start().
    virtual void setPhase(std::chrono::milliseconds /*phase*/) {}
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes a session's poll timer around the session's tick handler.
using PollTimerFactory = std::function<std::unique_ptr<PollTimer>(std::function<void()> onTick)>;

// The program's poll timer. A precise one: a coarse timer may fire 25 ms early. `timer()` holds
// its beat; where the kernel keeps one (platform/timerbeat.h says why), that gives it, the
// QTimer itself only where there is none.
class QtPollTimer final : public PollTimer {
  public:
    explicit QtPollTimer(std::function<void()> onTick);
    ~QtPollTimer() override;
    QtPollTimer(const QtPollTimer&) = delete;
    QtPollTimer& operator=(const QtPollTimer&) = delete;
    void setInterval(std::chrono::milliseconds interval) override;
    void setPhase(std::chrono::milliseconds phase) override { phase_ = phase; }
    void start() override;
    void stop() override;
    bool isActive() const override;
    const QTimer& timer() const { return timer_; }

  private:
    QTimer timer_;
    std::unique_ptr<TimerBeat> beat_;  // null: the QTimer ticks
    std::chrono::milliseconds interval_{kPollIntervalMs};
    std::chrono::milliseconds phase_{0};
};

// Where the machinery runs. Own: a thread of the session's. Caller: the thread that made the
// session, which then ticks and takes lines itself (a test that drives the timer by hand).
enum class EngineThread { Own, Caller };

// What the session takes from its surroundings; tests replace the worker, the poll timer, the
// clocks and the log's folder. The clocks (and the entries' time stamps) are read on the
// engine's thread and the session's.
struct PollSessionEnv {
    std::function<SerialWorker*(std::shared_ptr<SerialLink>)> createWorker;  // unset: SerialWorker
    std::function<std::chrono::steady_clock::time_point()> now;              // unset: steady_clock
    std::chrono::milliseconds shutdownWait{3000};
    std::function<RunSummary::WallTime()> wallClock;  // unset: system_clock
    PollTimerFactory createTimer;                     // unset: QtPollTimer
    std::optional<std::filesystem::path> logFolder;   // unset: defaultLogFolder()
    // Where a lost port's stable link is looked for; unset: stableLinkFolders().
    std::optional<std::vector<std::string>> linkFolders;
    std::function<std::time_t()> logStart;  // names the session file; unset: the time now
    // Draws in [0, 1) that spread a lost port's tries (reopenWait); unset: a random engine
    // seeded per session.
    std::function<double()> reopenDraw;
    std::function<std::string()> timeText;  // an entry's time stamp; unset: logTimeText()
    SessionRetention keep;
    SystemPaths systemPaths;  // where a port's stable name is looked up (serialById)
    // Unset: Own, but Caller when the environment brings its own poll timer (a test's timer is
    // ticked on the test's thread).
    std::optional<EngineThread> engineThread;
};

// Why a run ended.
enum class RunEndReason {
    Cancelled,       // cancel(): the user's Cancel, a signal to the runner
    Stopped,         // stop() from a view
    StoppedOnError,  // a count limit was broken with stop on error set (VerdictLimits)
    CyclesDone,      // the cycles windDownAfter() asked for were done
    DurationDone,    // the view wound the run down at the end of its time
    PortLost,        // the view wound the run down because its port was lost for good
    ShutDown,        // the session was shut down with the run going on
};

// What happened to a run that a view may act on, beyond its entries and tally. The entries
// that tell the user ("Error: COM Port lost", "Port back after 3 s") come as they always did;
// these say the same for code.
struct RunEvent {
    enum class Kind {
        PortAway,  // the port was lost and is tried again while the run goes on
        PortLost,  // the port was lost and stays closed for the rest of the run (no reconnect)
        PortBack,  // a lost port is open again: the outage is over
        Ended,     // the run ended, for `reason`
    };
    Kind kind = Kind::Ended;
    RunEndReason reason = RunEndReason::Stopped;  // Ended
};

// The state a view shows, as one report left it. `seq` orders the states the engine took.
struct SessionState {
    std::uint64_t seq = 0;
    std::int32_t state = 0;
    std::int32_t count = 0;
    bool timedOut = false;
    RunTally tally;
    bool running = false;
    bool portOpen = false;
    bool portAway = false;            // the port was lost during the run and is not back yet
    std::int64_t reopenAttempts = 0;  // of the current or last run
    // The current or last run's port did not open, or was lost for good.
    bool portLost = false;
    // How the last run ended; none while a run goes on or before the first.
    std::optional<RunEndReason> ended;
    std::optional<RunSummary::WallTime> started;
    std::optional<RunSummary::WallTime> lastError;
    std::chrono::steady_clock::time_point startedAt{};
    std::chrono::steady_clock::time_point endedAt{};
    // When the engine was in this state; set for Polled reports, which carry the tally's changes.
    std::chrono::steady_clock::time_point at{};
};

struct SessionReport {
    enum class Kind { Logged, Polled, RunChanged, BusyChanged, WorkerDone, Event };
    Kind kind = Kind::Polled;
    std::string message;              // Logged
    std::string stamp;                // Logged: its time, taken when the engine logged it
    RunSummary::WallTime at{};        // Logged: the same time, for the session file's stamp
    std::optional<WrongReply> reply;  // Logged: a wrong reply's comparison
    bool on = false;                  // RunChanged, BusyChanged
    RunEvent event;                   // Event
    // To be signalled at once; false: it may wait for the next report that is
    // (PollEngine::setQuietReplies).
    bool prompt = true;
    SessionState after;
};

class PollEngine : public QObject {
    Q_OBJECT
  public:
    using Report = std::function<void(SessionReport&&)>;

    PollEngine(PollSessionEnv env, std::shared_ptr<SerialLink> link, Report report);
    ~PollEngine() override;
    PollEngine(const PollEngine&) = delete;
    PollEngine& operator=(const PollEngine&) = delete;

    // Before anything else, on the thread that made the engine: lines are taken on the worker's
    // thread from the next worker on. Only for an engine with a thread of its own, whose every
    // entry point (steps, ticks, the worker's calls) then takes the engine's lock.
    void takeLinesOnWorker() { lock_ = std::make_shared<std::mutex>(); }

    // Makes the poll timer; on the engine's thread, before anything else.
    void init();

    // From another thread: runs `step` on the engine's thread and returns once it has run.
    void runStep(const std::function<void()>& step);
    // On the thread that calls it, as a step of the engine's thread would run (once the engine's
    // thread has ended, or without one).
    void runHere(const std::function<void()>& step) {
        const auto held = hold();
        step();
    }
    // From another thread: queues `step` to run on the engine's thread; returns its number.
    std::uint64_t postStep(std::function<void()> step);
    // From another thread: step number `n` has run (what it did is seen from here on).
    bool stepDone(std::uint64_t n);

    SessionState capture();
    const PollTimer& pollTimer() const { return *timer_; }
    SerialWorker* worker() const { return worker_.data(); }

    bool startWorker();
    // The profile of the next run (by default the built-in device).
    void setProfile(ProfilePtr profile) { nextProfile_ = std::move(profile); }
    // A run with the profile set, the port set up with `line` (the profile's, at the session's
    // speed).
    void start(const std::string& port, const LineSettings& line);
    // start() would begin a run now (none under way, not shut down).
    bool canStart() const { return !running_ && link_ != nullptr; }
    void cancel() { endRun(RunEndReason::Cancelled); }
    // A lost port is opened again while the run goes on (on by default).
    void setReconnect(bool on) { reconnect_ = on; }
    // How much later than one period after start() the first tick of the next runs comes
    // (PollTimer::setPhase).
    void setPhase(std::chrono::milliseconds phase) { phase_ = phase; }
    // The Polled report of a tick or line that logged nothing and timed nothing out is not
    // prompt (off by default): a view that shows no live state takes it with the next prompt
    // report (PollSession bounds how many may wait), and its thread sleeps through a clean run
    // rather than waking for every tick and reply.
    void setQuietReplies(bool on) { quietReplies_ = on; }
    // The limits runs are judged by; with stop on error, a broken count limit ends the run.
    void setLimits(const VerdictLimits& limits);
    void stop(RunEndReason reason = RunEndReason::Stopped);
    void windDown(RunEndReason reason = RunEndReason::Stopped);
    // Winds down as soon as the run has begun `cycles` cycles (0: no limit).
    void windDownAfter(std::int64_t cycles) { cycleLimit_ = cycles; }
    void stopTicks();
    void setPortOpen(bool open, const std::string& port, const LineSettings& line);
    // With lines taken on the worker, called with the engine's lock held (a step's or the
    // timer's), which it lets go while the worker hands over the lines read before the tick.
    void tick();
    void receiveLine(const std::string& line,
                     std::optional<std::chrono::steady_clock::time_point> readAt = {},
                     std::optional<std::chrono::steady_clock::time_point> writtenAt = {});

    // Shut-down in two halves: timer off, the worker asked to stop, the port closed; then,
    // once the worker has ended or the wait ran out, the worker cut off and the port object let
    // go. The worker's last call is reported as WorkerDone. `handTo`: the thread that takes
    // over the worker object when the engine's own thread is about to end (null: none).
    void beginShutDown();
    void endShutDown(QThread* handTo);
    bool workerDone() const { return workerDone_; }

  private:
    // The engine's lock when lines are taken on the worker; otherwise nothing is locked, all
    // runs on the engine's thread.
    std::unique_lock<std::mutex> hold();
    std::chrono::milliseconds period() const {
        return std::chrono::milliseconds(profile_->periodMs);
    }
    // Runs the steps other threads queued; posted by name, so that only `steps_.lock` carries
    // data between the threads.
    Q_INVOKABLE void runSteps();
    void apply(const PollEffects& fx, const WrongReply* wrong = nullptr);
    void recordReplyTime(std::int32_t step, ReplyTime time);
    void endRun(RunEndReason reason);
    // With stop on error, a count limit broken for the first time in the run: logs which one
    // ("Stop on error: wrong replies: at most 0 (1 wrong reply)"); the caller ends the run.
    bool limitNowBroken();
    // Ends the run from the engine's thread, or posts that from another.
    void endOnEngineThread(RunEndReason reason);
    void sendEvent(RunEvent::Kind kind, RunEndReason reason = RunEndReason::Stopped);
    // The worker found the port lost: the run keeps going and the ticks try to open it again.
    void portGone();
    // A tick during an outage, at most one attempt per kReopenEvery: true when the port is back.
    bool tryReopen();
    // What a reopen must not lead to, as the log names it ("the system console"); null when
    // `port` leads to neither that nor this program's terminal, or the run began there.
    const char* refusedTerminal(const std::string& port) const;
    // Ends the account of the outage under way, if any, at the time now.
    void closeOutage();
    // setPortOpen(); false when the port was opened but refused the line settings.
    bool openPort(bool open, const std::string& port, const LineSettings& line);
    // The open sequence after open(): line_, modem lines, purge. False when the port refused the
    // line settings.
    bool setUpLine(const std::string& port);
    void log(const std::string& message, const WrongReply* wrong = nullptr);
    void send(SessionReport::Kind kind, bool on = false, bool prompt = true);
    std::chrono::steady_clock::time_point now() const;
    RunSummary::WallTime wallNow() const;

    // Steps handed over from another thread, numbered in the order they were queued.
    struct Steps {
        std::mutex lock;
        std::condition_variable ran;
        std::deque<std::function<void()>> queue;  // guarded by lock
        std::uint64_t queued = 0;                 // guarded by lock
        std::uint64_t done = 0;                   // guarded by lock
    };

    PollSessionEnv env_;
    Report report_;
    // Set: lines are taken on the worker's thread, and this guards every other field.
    std::shared_ptr<std::mutex> lock_;
    std::thread::id thread_;  // the engine's, from init() on
    Steps steps_;
    std::uint64_t seq_ = 0;
    ProfilePtr nextProfile_ = sharedBuiltinProfile();
    ProfilePtr profile_ = sharedBuiltinProfile();  // the run's
    PollCycle poll_;
    RunTally tally_;
    // The run's reply times by step; tally_ shows their figures.
    std::vector<ReplyTimeHistogram> replyTimes_;
    // The reply times of the run's minute tally_.minuteReplies names, all steps together.
    ReplyTimeHistogram minuteReplyTimes_;
    std::int64_t writtenBefore_ = 0;  // frames the slot had written when the run began
    std::unique_ptr<PollTimer> timer_;
    std::shared_ptr<SerialLink> link_;  // the port and the pending-command slot
    // The worker's thread has signalled its end.
    struct WorkerEnd {
        std::mutex lock;
        std::condition_variable changed;
        bool finished = false;  // guarded by lock
    };

    QPointer<SerialWorker> worker_;
    std::shared_ptr<WorkerEnd> workerEnd_;
    bool workerDone_ = false;
    bool running_ = false;
    bool windingDown_ = false;
    RunEndReason windDownReason_ = RunEndReason::Stopped;
    std::int64_t cycleLimit_ = 0;
    VerdictLimits limits_;
    bool limitStop_ = false;  // the run is ending for a broken limit: one end is enough
    bool portLost_ = false;   // SessionState::portLost
    std::optional<RunEndReason> ended_;
    std::optional<RunSummary::WallTime> started_;
    std::chrono::steady_clock::time_point startedAt_{};
    // When the next tick is due, rescheduled as the poll timer itself does after each tick.
    std::chrono::steady_clock::time_point nextTickDue_{};
    std::chrono::milliseconds phase_{0};
    // The last line queued the next request after the tick was due, though it was read before.
    bool lateRequest_ = false;
    std::chrono::steady_clock::time_point endedAt_{};
    std::optional<RunSummary::WallTime> lastError_;
    std::uint64_t lineErrorBase_ = 0;  // the port's line errors when the run began
    // Reconnecting: the name to open the lost port by, its line, and the outage under way.
    bool reconnect_ = true;
    bool quietReplies_ = false;
    std::string reopenPath_;
    LineSettings line_;
    std::optional<std::chrono::steady_clock::time_point> awaySince_;
    std::chrono::steady_clock::time_point nextReopen_{};
    std::int64_t reopenAttempts_ = 0;
    std::mt19937 reopenRandom_;  // reopenDraw's stand-in
    // What the port the run began on was: a reopen may lead there again, nowhere else of kind.
    struct StartedOn {
        bool console = false;
        bool ownTerminal = false;
    };
    StartedOn startedOn_;
    bool refusalLogged_ = false;  // the outage's refused reopen is logged
};

}  // namespace tolv
