#include "session/pollsession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <utility>

#include "platform/folders.h"
#include "platform/threadname.h"
#include "platform/timetext.h"
#include "serial/portuse.h"
#include "session/replydetail.h"
#include "settings/version.h"

namespace tolv {

namespace {
// How often the shut-down wait looks at the clock when nothing else wakes it.
constexpr int kShutdownRecheckMs = 50;
// The engine's thread only has to finish the event it is serving (a hand-off waits at most
// 100 ms for the worker) and its last step.
constexpr int kEngineJoinMs = 1000;
}  // namespace

PollSession::PollSession(PollSessionEnv env) : env_(std::move(env)) {
    const EngineThread where =
        env_.engineThread.value_or(env_.createTimer ? EngineThread::Caller : EngineThread::Own);
    link_ = std::make_shared<SerialLink>();  // the lock, the empty slot and the closed port
    // Made before its thread starts, so the thread checker sees it made before that thread
    // looks at it (Qt's own event queue is not one it sees).
    engine_ = std::make_unique<PollEngine>(
        env_, link_,
        [this, box = outbox_](SessionReport&& report) { post(this, *box, std::move(report)); });
    if (where == EngineThread::Own) {
        thread_ = std::make_unique<QThread>();
        // Qt gives the thread its object's name on Linux; Windows is told from the thread.
        thread_->setObjectName(QString::fromLatin1(kEngineThreadName));
        QObject::connect(
            thread_.get(), &QThread::started, thread_.get(),
            [] { nameCurrentThread(kEngineThreadName); }, Qt::DirectConnection);
        threaded_ = startEngineThread(*thread_);
    }
    {
        std::lock_guard lock(outbox_->lock);
        outbox_->queued = threaded_;
    }
    if (threaded_) {
        engine_->takeLinesOnWorker();
        engine_->moveToThread(thread_.get());
    }
    call([](PollEngine& engine) { engine.init(); });
    // The poll timer is made there; it is read from here from now on.
    sync();
}

bool PollSession::startEngineThread(QThread& thread) {
    // The thread's event queue (and the file its wake-ups go through) is made before it
    // signals `started`; this thread posts to it only once it has seen that under a lock, so
    // the thread checker sees the queue made before it is used.
    struct Started {
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;  // guarded by lock
    };
    auto seen = std::make_shared<Started>();
    QObject::connect(
        &thread, &QThread::started, &thread,
        [seen] {
            {
                const std::lock_guard guard(seen->lock);
                seen->started = true;
            }
            seen->changed.notify_all();
        },
        Qt::DirectConnection);
    thread.start();
    std::unique_lock guard(seen->lock);
    // A system that refuses the thread leaves it not running: the engine then runs here.
    while (!seen->started) {
        if (!thread.isRunning())
            return false;
        seen->changed.wait_for(guard, std::chrono::milliseconds(kShutdownRecheckMs));
    }
    return true;
}

PollSession::~PollSession() {
    shutDown();
    {
        std::lock_guard lock(outbox_->lock);
        outbox_->open = false;
    }
    if (engineLost_) {
        // Its thread still runs it; both must outlive whatever it is stuck in.
        static_cast<void>(engine_.release());
        static_cast<void>(thread_.release());
    }
}

// ---------------------------------------------------------------------------------------------
// Between the engine and the views

void PollSession::post(PollSession* session, Outbox& box, SessionReport&& report) {
    {
        std::lock_guard lock(box.lock);
        if (!box.open)
            return;
        if (box.queued) {
            const bool prompt = report.prompt;
            box.reports.push_back({std::move(report), {}});
            // One event takes all that come before this thread gets to it, those that were not
            // prompt included. Posted under the lock: the session cannot be destroyed meanwhile.
            if ((prompt || box.reports.size() >= kQuietBacklog) && !std::exchange(box.woken, true))
                QMetaObject::invokeMethod(session, "drain", Qt::QueuedConnection);
            return;
        }
    }
    session->drain();
    session->deliver(report);
}

void PollSession::postHere(PollSession* session, Outbox& box, std::function<void()> fn) {
    {
        std::lock_guard lock(box.lock);
        if (!box.open)
            return;
        if (box.queued) {
            box.reports.push_back({{}, std::move(fn)});
            if (!std::exchange(box.woken, true))
                QMetaObject::invokeMethod(session, "drain", Qt::QueuedConnection);
            return;
        }
    }
    session->drain();
    fn();
}

void PollSession::settle(PollSession* session, Outbox& box, SessionState&& state) {
    std::lock_guard lock(box.lock);
    if (!box.open || !box.queued)
        return;
    box.settled = std::move(state);
    if (!std::exchange(box.woken, true))
        QMetaObject::invokeMethod(session, "drain", Qt::QueuedConnection);
}

void PollSession::drain() {
    for (;;) {
        Delivery next;
        {
            std::lock_guard lock(outbox_->lock);
            if (outbox_->reports.empty()) {
                // Every report made before the command's state is in: a later one may be too.
                if (outbox_->settled && outbox_->settled->seq > view_.seq)
                    view_ = *outbox_->settled;
                outbox_->settled.reset();
                outbox_->woken = false;
                return;
            }
            next = std::move(outbox_->reports.front());
            outbox_->reports.pop_front();
        }
        if (next.here) {
            next.here();
        } else {
            deliver(next.report);
        }
    }
}

void PollSession::deliver(const SessionReport& report) {
    if (threaded_)
        view_ = report.after;
    if (report.kind == SessionReport::Kind::Polled)
        followTimeline(report.after);
    switch (report.kind) {
        case SessionReport::Kind::Logged:
            log(report.stamp, report.at, report.message, report.reply);
            break;
        case SessionReport::Kind::Polled:
            emit polled();
            break;
        case SessionReport::Kind::RunChanged:
            // In the file before a view that ends the program hears of it.
            if (!report.on)
                noteRunEnd();
            // The session file holds a run from its start on, whatever the run logs.
            if (report.on) {
                log_.markRun();
                runWrongReplies_.clear();
            }
            emit runChanged(report.on);
            break;
        case SessionReport::Kind::BusyChanged:
            emit busyChanged(report.on);
            break;
        case SessionReport::Kind::WorkerDone:
            workerDone_ = true;
            break;
        case SessionReport::Kind::Event:
            emit runEvent(report.event);
            break;
    }
}

void PollSession::followTimeline(const SessionState& s) {
    if (!s.started)
        return;
    if (s.startedAt != timelineStart_) {
        timelineStart_ = s.startedAt;
        timeline_.reset();
    }
    timeline_.update(std::chrono::duration_cast<std::chrono::minutes>(s.at - s.startedAt).count(),
                     s.tally);
}

void PollSession::call(std::function<void(PollEngine&)> fn) {
    if (!engine_ || engineLost_)
        return;
    if (!threaded_) {
        engine_->runHere([&fn, engine = engine_.get()] { fn(*engine); });
        return;
    }
    engine_->postStep([fn = std::move(fn), engine = engine_.get(), this, box = outbox_] {
        fn(*engine);
        settle(this, *box, engine->capture());
    });
}

void PollSession::sync() {
    if (!threaded_ || !engine_ || engineLost_)
        return;
    engine_->runStep([] {});
    drain();
}

void PollSession::log(const std::string& stamp, RunSummary::WallTime at, const std::string& message,
                      const std::optional<WrongReply>& reply) {
    std::string entry = stamp;
    entry += ' ';
    entry += message;
    if (reply) {
        if (entryProfiles_.empty() || entryProfiles_.back().second != reply->profile)
            entryProfiles_.emplace_back(log_.store().entryCount(), reply->profile);
        if (runWrongReplies_.size() < kReportedWrongReplies)
            runWrongReplies_.push_back({at, *reply});
        addWrongReply(log_, entry, *reply, at);
    } else {
        log_.add(entry, at);
    }
    emit logged(message);
    emit loggedWithDetail(message, reply);
    logNotice();
}

ProfilePtr PollSession::profileOfEntry(std::size_t entry) const {
    const auto after =
        std::upper_bound(entryProfiles_.begin(), entryProfiles_.end(), entry,
                         [](std::size_t index, const auto& from) { return index < from.first; });
    return after == entryProfiles_.begin() ? profile_ : std::prev(after)->second;
}

void PollSession::logNotice() {
    // A session file that can no longer be written says so once; the log goes on in memory.
    if (const std::optional<std::string> why = log_.takeNotice())
        addLog(*why);
}

std::string PollSession::openLog() {
    return log_.openSession(env_.logFolder ? *env_.logFolder : defaultLogFolder(),
                            env_.logStart ? env_.logStart() : std::time(nullptr), env_.keep);
}

void PollSession::addLog(const std::string& message) {
    log(env_.timeText ? env_.timeText() : logTimeText(), wallNow(), message, std::nullopt);
}

void PollSession::noteRunStart(const RunStart& run) {
    runPort_ = run.port;
    runPortLink_ = run.portLink;
    runLine_ = run.line;
    runProfile_ = run.profile;
    std::string text = "Run started: port " + runPort_;
    if (!runPortLink_.empty())
        text += " (" + runPortLink_ + ")";
    text += ", " + lineSettingsText(runLine_);
    if (!(*runProfile_ == builtinProfile())) {
        text += ", profile " + runProfile_->name + ", every " +
                std::to_string(runProfile_->periodMs) + " ms";
    }
    text += ", Tolvaroch " + std::string(kVersion);
    log_.addNote(text, wallNow());
    runNoted_ = true;
}

void PollSession::noteRunEnd() {
    if (std::exchange(runNoted_, false))
        log_.addNote(summaryLine(summaryText(summary()) + verdictLines()), wallNow());
}

void PollSession::checkLogFile() {
    if (log_.checkFile())
        logNotice();
}

const SessionState& PollSession::view() const {
    if (!threaded_ && engine_ && !engineLost_)
        view_ = engine_->capture();
    return view_;
}

std::chrono::steady_clock::time_point PollSession::now() const {
    return env_.now ? env_.now() : std::chrono::steady_clock::now();
}

RunSummary::WallTime PollSession::wallNow() const {
    return env_.wallClock ? env_.wallClock() : std::chrono::system_clock::now();
}

RunSummary PollSession::summary() const {
    const SessionState& v = view();
    RunSummary s;
    s.tally = v.tally;
    s.started = v.started;
    s.lastError = v.lastError;
    s.profile = runNoted_ || !runPort_.empty() ? runProfile_ : profile_;
    if (v.started) {
        s.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            (v.running ? now() : v.endedAt) - v.startedAt);
    }
    return s;
}

RunReport PollSession::report() const {
    RunReport r;
    r.version = kVersion;
    r.host = QSysInfo::machineHostName().toStdString();
    const bool noted = !runPort_.empty();
    r.port = noted ? runPort_ : port_;
    r.portLink = noted ? runPortLink_ : std::string();
    r.lineSettings = lineSettingsText(noted ? runLine_ : line());
    r.summary = summary();
    r.minutes = timeline_.minutes();
    r.wrongReplies = runWrongReplies_;
    r.verdict = verdict();
    return r;
}

RunOutcome PollSession::outcome() const {
    const SessionState& v = view();
    // A lost port that is reconnecting fails the run only while it is away.
    return {endSet_ && !v.running && v.ended == RunEndReason::Cancelled,
            v.portLost || v.tally.endedAway || (v.running && v.portAway)};
}

Verdict PollSession::verdict() const {
    return judgeRun(view().tally, limits_, outcome());
}

std::string PollSession::verdictLines() const {
    const Verdict v = verdict();
    return criteriaLine(v, limits_) + verdictLine(v);
}

void PollSession::setLimits(const VerdictLimits& limits) {
    limits_ = limits;
    call([limits](PollEngine& engine) { engine.setLimits(limits); });
}

// ---------------------------------------------------------------------------------------------
// Calls

bool PollSession::startWorker() {
    struct Made {
        bool started = false;
        QPointer<SerialWorker> worker;
    };
    auto made = std::make_shared<Made>();
    workerDone_ = false;
    call([made](PollEngine& engine) {
        made->started = engine.startWorker();
        made->worker = engine.worker();
    });
    sync();
    worker_ = made->worker;
    return made->started;
}

void PollSession::setProfile(ProfilePtr profile) {
    profile_ = profile ? std::move(profile) : sharedBuiltinProfile();
    call([profile = profile_](PollEngine& engine) { engine.setProfile(profile); });
}

LineSettings PollSession::line() const {
    LineSettings line = profile_->line;
    if (baud_ > 0)
        line.speed = baud_;
    return line;
}

void PollSession::start() {
    if (!link_ || shutDown_)
        return;
    RunStart run{port_, portLinkName(port_, env_.systemPaths), line(), profile_};
    // Decided where the run begins: a view that has not yet heard of the last run's end (or
    // start) cannot tell whether this one begins.
    call([run = std::move(run), this, box = outbox_](PollEngine& engine) {
        if (engine.canStart())
            postHere(this, *box, [this, run] { noteRunStart(run); });
        engine.start(run.port, run.line);
    });
}

void PollSession::setPhase(std::chrono::milliseconds phase) {
    call([phase](PollEngine& engine) { engine.setPhase(phase); });
}

void PollSession::setReconnect(bool on) {
    reconnect_ = on;
    call([on](PollEngine& engine) { engine.setReconnect(on); });
}

void PollSession::setQuietReplies(bool on) {
    call([on](PollEngine& engine) { engine.setQuietReplies(on); });
}

void PollSession::cancel() {
    call([](PollEngine& engine) { engine.cancel(); });
}

void PollSession::stop() {
    call([](PollEngine& engine) { engine.stop(); });
}

void PollSession::windDown(RunEndReason reason) {
    call([reason](PollEngine& engine) { engine.windDown(reason); });
}

void PollSession::windDownAfter(std::int64_t cycles) {
    call([cycles](PollEngine& engine) { engine.windDownAfter(cycles); });
}

void PollSession::stopTicks() {
    call([](PollEngine& engine) { engine.stopTicks(); });
}

void PollSession::setPortOpen(bool open) {
    call([open, port = port_, line = line()](PollEngine& engine) {
        engine.setPortOpen(open, port, line);
    });
}

void PollSession::tick() {
    call([](PollEngine& engine) { engine.tick(); });
}

void PollSession::receiveLine(const std::string& line,
                              std::optional<std::chrono::steady_clock::time_point> readAt,
                              std::optional<std::chrono::steady_clock::time_point> writtenAt) {
    call([line, readAt, writtenAt](PollEngine& engine) {
        engine.receiveLine(line, readAt, writtenAt);
    });
}

// ---------------------------------------------------------------------------------------------
// Shut-down

PollSession::ShutDown PollSession::shutDown(const std::function<void()>& afterStopRequest) {
    if (shutDown_)
        return {workerDone_, true};
    requestShutDown();
    QCoreApplication::processEvents();
    if (afterStopRequest)
        afterStopRequest();
    PollSession* const self = this;
    awaitWorkers({&self, 1});
    const std::uint64_t last = postEngineEnd();
    return finishShutDown(last, QDeadlineTimer(kEngineJoinMs));
}

std::vector<PollSession::ShutDown> PollSession::shutDownAll(
    const std::vector<PollSession*>& sessions) {
    std::vector<PollSession*> pending;
    for (PollSession* session : sessions) {
        if (!session->shutDown_) {
            session->requestShutDown();
            pending.push_back(session);
        }
    }
    QCoreApplication::processEvents();
    awaitWorkers(pending);
    std::vector<std::uint64_t> last;
    last.reserve(pending.size());
    for (PollSession* session : pending)
        last.push_back(session->postEngineEnd());
    // One deadline for all the engines' threads, which end side by side.
    const QDeadlineTimer join(kEngineJoinMs);
    std::vector<ShutDown> results;
    for (std::size_t i = 0, next = 0; i < sessions.size(); ++i) {
        PollSession* session = sessions[i];
        if (next < pending.size() && pending[next] == session) {
            results.push_back(session->finishShutDown(last[next], join));
            ++next;
        } else {
            results.push_back({session->workerDone_, true});
        }
    }
    return results;
}

void PollSession::requestShutDown() {
    shutDown_ = true;
    // First: the wait for the worker may outlast the time a system that is shutting down gives.
    noteRunEnd();
    shutDownDeadline_ = now() + env_.shutdownWait;
    // Not waited for: an engine busy past the deadline must not hold shut-down up.
    if (threaded_) {
        engine_->postStep([engine = engine_.get()] { engine->beginShutDown(); });
    } else if (engine_) {
        engine_->beginShutDown();
    }
}

void PollSession::awaitWorkers(std::span<PollSession* const> sessions) {
    const auto waiting = [sessions] {
        return std::any_of(sessions.begin(), sessions.end(), [](const PollSession* s) {
            return !s->workerDone_ && s->now() < s->shutDownDeadline_;
        });
    };
    // A worker may be waiting in a line hand-off: keep serving it until its final call. Each
    // pass sleeps until an event comes (the worker's calls and the engine's reports are
    // events); the timer only makes it look at the clock now and then, so a worker that does
    // not end costs no busy core. Not a nested QEventLoop: once the application has been told
    // to quit (the window's close does), such a loop returns at once without serving anything.
    QTimer recheck;
    recheck.start(kShutdownRecheckMs);
    while (waiting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    recheck.stop();
}

std::uint64_t PollSession::postEngineEnd() {
    if (!threaded_)
        return 0;
    return engine_->postStep([engine = engine_.get(), thread = thread_.get(), here = thread()] {
        engine->endShutDown(here);
        thread->quit();
    });
}

PollSession::ShutDown PollSession::finishShutDown(std::uint64_t last, const QDeadlineTimer& join) {
    if (threaded_) {
        // The engine's fields become this thread's once it has seen the last step done.
        if (thread_->wait(join) && engine_->stepDone(last)) {
            threaded_ = false;
            {
                std::lock_guard lock(outbox_->lock);
                outbox_->queued = false;
            }
        } else {
            engineLost_ = true;
        }
        drain();
        // A run whose start came through only now, past the end shut-down noted, ends here.
        noteRunEnd();
    } else if (engine_) {
        engine_->endShutDown(nullptr);
    }
    link_.reset();
    return {workerDone_, now() < shutDownDeadline_};
}

}  // namespace tolv
