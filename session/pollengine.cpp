#include "session/pollengine.h"

#include <QMetaObject>
#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/threadname.h"
#include "platform/timetext.h"
#include "serial/openerror.h"
#include "serial/portlist.h"

namespace tolv {

FrameEnd frameEndOf(const DeviceProfile& profile) {
    FrameEnd end;
    switch (profile.replyEnd.kind) {
        case ReplyEnd::Kind::Byte:
            end.kind = FrameEnd::Kind::Byte;
            end.byte = profile.replyEnd.byte;
            break;
        case ReplyEnd::Kind::Length:
            end.kind = FrameEnd::Kind::Length;
            end.length = static_cast<std::size_t>(std::max(1, profile.replyEnd.length));
            break;
        case ReplyEnd::Kind::Silence:
            end.kind = FrameEnd::Kind::Silence;
            end.silenceMs = std::max(1, profile.replyEnd.silenceMs);
            break;
    }
    // NUL is dropped as line noise unless a reply is made of it.
    end.dropNul = std::none_of(profile.steps.begin(), profile.steps.end(), [](const auto& step) {
        for (std::size_t i = 0; i < step.reply.size(); ++i) {
            if (!step.reply.isAnyByte(i) && step.reply.byteAt(i) == '\0')
                return true;
        }
        return false;
    });
    return end;
}

std::chrono::milliseconds reopenWait(double unit) {
    const double spread = std::clamp(unit, 0.0, 1.0) * static_cast<double>(kReopenEvery.count());
    const auto extra =
        std::min(static_cast<std::chrono::milliseconds::rep>(spread), kReopenEvery.count() - 1);
    return kReopenEvery + std::chrono::milliseconds(extra);
}

PollEngine::PollEngine(PollSessionEnv env, std::shared_ptr<SerialLink> link, Report report)
    : env_(std::move(env)), report_(std::move(report)), link_(std::move(link)) {
    if (!env_.reopenDraw) {
        // Seeded apart for each session, so that several ports' tries do not keep in step.
        std::random_device device;
        std::seed_seq seed{
            device(),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this))};
        reopenRandom_.seed(seed);
        env_.reopenDraw = [this] {
            return std::uniform_real_distribution<double>(0.0, 1.0)(reopenRandom_);
        };
    }
    if (!env_.createWorker) {
        env_.createWorker = [](std::shared_ptr<SerialLink> shared) {
            return new SerialWorker(std::move(shared));
        };
    }
    if (!env_.createTimer) {
        env_.createTimer = [](std::function<void()> onTick) {
            return std::make_unique<QtPollTimer>(std::move(onTick));
        };
    }
}

PollEngine::~PollEngine() = default;

void PollEngine::runStep(const std::function<void()>& step) {
    const std::uint64_t n = postStep([&step] { step(); });
    std::unique_lock guard(steps_.lock);
    steps_.ran.wait(guard, [this, n] { return steps_.done >= n; });
}

std::uint64_t PollEngine::postStep(std::function<void()> step) {
    const std::lock_guard guard(steps_.lock);
    steps_.queue.push_back(std::move(step));
    // Posted under the lock: the wake-up it writes comes before whatever the step leads to,
    // the end of the thread and its event queue included.
    QMetaObject::invokeMethod(this, "runSteps", Qt::QueuedConnection);
    return ++steps_.queued;
}

bool PollEngine::stepDone(std::uint64_t n) {
    const std::lock_guard guard(steps_.lock);
    return steps_.done >= n;
}

void PollEngine::runSteps() {
    for (;;) {
        std::function<void()> step;
        {
            const std::lock_guard guard(steps_.lock);
            if (steps_.queue.empty())
                return;
            step = std::move(steps_.queue.front());
            steps_.queue.pop_front();
        }
        {
            const auto held = hold();
            step();
        }
        {
            const std::lock_guard guard(steps_.lock);
            ++steps_.done;
        }
        steps_.ran.notify_all();
    }
}

void PollEngine::init() {
    thread_ = std::this_thread::get_id();
    timer_ = env_.createTimer([this] {
        const auto held = hold();
        tick();
    });
}

std::unique_lock<std::mutex> PollEngine::hold() {
    return lock_ ? std::unique_lock(*lock_) : std::unique_lock<std::mutex>();
}

SessionState PollEngine::capture() {
    SessionState s;
    s.seq = ++seq_;
    s.state = poll_.step();
    s.count = poll_.requests();
    // The worker writes on its own; what it has written is looked up at each report.
    if (link_ && running_)
        tally_.framesWritten = link_->slot.written() - writtenBefore_;
    s.timedOut = poll_.timedOut();
    s.tally = tally_;
    s.running = running_;
    s.portOpen = link_ && link_->port.handle() != SerialPort::kInvalidHandle;
    s.portAway = awaySince_.has_value();
    s.reopenAttempts = reopenAttempts_;
    s.portLost = portLost_;
    s.ended = ended_;
    if (awaySince_) {
        s.tally.addOutageTime(
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - *awaySince_));
    }
    s.started = started_;
    s.lastError = lastError_;
    s.startedAt = startedAt_;
    s.endedAt = endedAt_;
    return s;
}

void PollEngine::send(SessionReport::Kind kind, bool on, bool prompt) {
    SessionReport r;
    r.kind = kind;
    r.on = on;
    r.prompt = prompt;
    r.after = capture();
    if (kind == SessionReport::Kind::Polled)
        r.after.at = now();
    report_(std::move(r));
}

void PollEngine::sendEvent(RunEvent::Kind kind, RunEndReason reason) {
    SessionReport r;
    r.kind = SessionReport::Kind::Event;
    r.event = {kind, reason};
    r.after = capture();
    report_(std::move(r));
}

void PollEngine::log(const std::string& message, const WrongReply* wrong) {
    SessionReport r;
    r.kind = SessionReport::Kind::Logged;
    r.message = message;
    r.stamp = env_.timeText ? env_.timeText() : logTimeText();
    r.at = wallNow();
    if (wrong != nullptr)
        r.reply = *wrong;
    r.after = capture();
    report_(std::move(r));
}

std::chrono::steady_clock::time_point PollEngine::now() const {
    return env_.now ? env_.now() : std::chrono::steady_clock::now();
}

RunSummary::WallTime PollEngine::wallNow() const {
    return env_.wallClock ? env_.wallClock() : std::chrono::system_clock::now();
}

// ---------------------------------------------------------------------------------------------
// The worker

bool PollEngine::startWorker() {
    try {
        workerDone_ = false;
        SerialWorker* worker = env_.createWorker(link_);
        if (worker == nullptr)
            throw std::runtime_error("no worker");
        // On the worker's thread with the lock its hand-off takes, or on this one.
        worker->onLine = [this, worker](const std::string& line) {
            receiveLine(line, worker->lineReadAt(), worker->lineWrittenAt());
        };
        if (lock_)
            worker->setLineLock(lock_);
        worker->onNotice = [this](const std::string& text) {
            const auto held = hold();
            log(text);
            // The notice of a hang-up is the first to find the port broken.
            if (link_ && link_->port.brokenPort())
                portGone();
        };
        worker->onDone = [this] {
            const auto held = hold();
            workerDone_ = true;
            send(SessionReport::Kind::WorkerDone);
        };
        // Connected after the worker's own deleteLater: its end is seen here once the deletion
        // is queued, under a lock, so the thread checker sees the queue written before this
        // thread ends and closes it.
        auto ended = std::make_shared<WorkerEnd>();
        workerEnd_ = ended;
        QObject::connect(
            worker, &QThread::finished, worker,
            [ended] {
                // Notified under the lock: the slot's last look at itself comes before it.
                const std::lock_guard guard(ended->lock);
                ended->finished = true;
                ended->changed.notify_all();
            },
            Qt::DirectConnection);
        // The worker is deleted once its thread has ended; the lock orders that thread's last
        // look at the slot above before the slot goes with the worker.
        QObject::connect(
            worker, &QObject::destroyed, worker,
            [ended] { const std::lock_guard guard(ended->lock); }, Qt::DirectConnection);
        // Qt gives the thread its object's name on Linux; Windows is told from the thread.
        worker->setObjectName(QString::fromLatin1(kWorkerThreadName));
        QObject::connect(
            worker, &QThread::started, worker, [] { nameCurrentThread(kWorkerThreadName); },
            Qt::DirectConnection);
        worker_ = worker;
        worker->start();
        // start() does not throw when the system refuses the thread; it just leaves it not
        // running. A worker that ran and already ended counts as started.
        if (!worker->isRunning() && !worker->isFinished())
            throw std::runtime_error("the worker thread did not start");
        return true;
    } catch (...) {
        if (worker_)
            delete worker_.data();
        worker_ = nullptr;
        log("Fehler COM-Thread!");
        return false;
    }
}

void PollEngine::beginShutDown() {
    if (timer_)
        timer_->stop();
    if (worker_) {
        worker_->requestStop();
    } else if (!workerDone_) {
        workerDone_ = true;
        send(SessionReport::Kind::WorkerDone);
    }
    // Closing ends a write stuck on a stalled line at once, as Cancel does; the worker would
    // otherwise sit in it until its write time-out, far past the wait.
    if (link_)
        link_->port.close();
}

void PollEngine::endShutDown(QThread* handTo) {
    // The worker deletes itself through this thread's events once it has ended.
    constexpr unsigned long kWorkerEndMs = 1000;
    if (!workerDone_ && worker_) {
        // The worker still holds its own reference to the port and the slot, so they stay
        // valid for it; it must just never call back into this engine again.
        worker_->onLine = nullptr;
        worker_->onNotice = nullptr;
        worker_->onDone = nullptr;
        // Its late calls and its deletion need a thread that still serves events.
        if (handTo != nullptr)
            worker_->moveToThread(handTo);
    } else if (worker_ && handTo != nullptr) {
        // Its last call is made; once it has left its run routine, its deletion is queued
        // here, and this thread serves it as it ends.
        if (workerEnd_) {
            std::unique_lock guard(workerEnd_->lock);
            workerEnd_->changed.wait_for(guard, std::chrono::milliseconds(kWorkerEndMs),
                                         [this] { return workerEnd_->finished; });
        }
        worker_->wait(kWorkerEndMs);
    }
    link_.reset();
    if (running_)
        tally_.endedAway = awaySince_.has_value();
    closeOutage();
    if (running_) {
        endedAt_ = now();
        ended_ = RunEndReason::ShutDown;
        running_ = false;
        sendEvent(RunEvent::Kind::Ended, RunEndReason::ShutDown);
    }
}

// ---------------------------------------------------------------------------------------------
// Port control

void PollEngine::start(const std::string& port, const LineSettings& line) {
    if (running_ || !link_)
        return;
    profile_ = nextProfile_;
    poll_.setProfile(profile_);
    poll_.startRun();
    tally_ = RunTally{profile_->steps.size()};
    replyTimes_.assign(profile_->steps.size(), ReplyTimeHistogram{});
    timer_->setInterval(period());
    timer_->setPhase(phase_);
    if (worker_)
        worker_->setFrameEnd(frameEndOf(*profile_));
    writtenBefore_ = link_->slot.written();
    started_ = wallNow();
    startedAt_ = now();
    nextTickDue_ = startedAt_ + period() + phase_;
    lateRequest_ = false;
    lastError_.reset();
    windingDown_ = false;
    windDownReason_ = RunEndReason::Stopped;
    limitStop_ = false;
    portLost_ = false;
    ended_.reset();
    awaySince_.reset();
    reopenAttempts_ = 0;
    reopenPath_.clear();
    startedOn_ = {};
    if (!openPort(true, port, line))
        ++tally_.linesRefused;
    // The run begins all the same; its time-outs follow.
    portLost_ = link_->port.handle() == SerialPort::kInvalidHandle;
    lineErrorBase_ = link_->port.parityErrors();
    timer_->start();
    // The beat counts from here, where the timer was armed: an open that took its time (a
    // driver, a loaded machine) must not set the engine's idea of the beat ahead of the real
    // ticks, or every cycle's last replies would be cut off as time-outs.
    nextTickDue_ = now() + period() + phase_;
    running_ = true;
    send(SessionReport::Kind::RunChanged, true);
}

void PollEngine::stop(RunEndReason reason) {
    if (running_)
        endRun(reason);
}

void PollEngine::setLimits(const VerdictLimits& limits) {
    limits_ = limits;
    if (limitNowBroken())
        endOnEngineThread(RunEndReason::StoppedOnError);
}

bool PollEngine::limitNowBroken() {
    // Reports queued before the run ended may still come with it running.
    if (!running_ || limitStop_ || !limits_.stopOnError || !limitBroken(tally_, limits_))
        return false;
    limitStop_ = true;
    const Verdict verdict = judgeRun(tally_, limits_);
    for (const Criterion* c : verdict.failed()) {
        if (c->kind == Criterion::Kind::WrongReplies || c->kind == Criterion::Kind::TimeOuts)
            log("Stop on error: " + c->name + " (" + c->detail + ")");
    }
    return true;
}

void PollEngine::endOnEngineThread(RunEndReason reason) {
    // The timer and the port are the engine thread's to stop and close.
    if (std::this_thread::get_id() == thread_)
        stop(reason);
    else
        postStep([this, reason] { stop(reason); });
}

void PollEngine::endRun(RunEndReason reason) {
    const bool cancelled = reason == RunEndReason::Cancelled;
    timer_->stop();
    windingDown_ = false;
    poll_.cancelRun();
    if (running_)
        tally_.endedAway = awaySince_.has_value();
    closeOutage();
    if (cancelled)
        log("Abbruch");
    setPortOpen(false, {}, {});
    if (running_)
        endedAt_ = now();
    const bool wasRunning = std::exchange(running_, false);
    if (wasRunning) {
        ended_ = reason;
        sendEvent(RunEvent::Kind::Ended, reason);
    }
    if (wasRunning || cancelled)
        send(SessionReport::Kind::RunChanged, false);
}

void PollEngine::windDown(RunEndReason reason) {
    if (!running_ || windingDown_)
        return;
    windingDown_ = true;
    windDownReason_ = reason;
    if (poll_.step() < 1 || poll_.step() > poll_.steps())
        stop(reason);
}

void PollEngine::stopTicks() {
    timer_->stop();
}

void PollEngine::setPortOpen(bool open, const std::string& port, const LineSettings& line) {
    openPort(open, port, line);
}

bool PollEngine::openPort(bool open, const std::string& port, const LineSettings& line) {
    if (!link_)
        return true;
    SerialPort& serial = link_->port;
    if (open && port.empty()) {
        // The run goes on as with a port that did not open; there is no name to try.
        log(kNoPortChosenMessage);
        line_ = line;
        send(SessionReport::Kind::BusyChanged, true);
        return true;
    }
    if (open) {
        try {
            serial.open(port);
            // The run goes on either way; a closed port would otherwise look like a silent
            // device.
            if (serial.handle() == SerialPort::kInvalidHandle) {
                log(openErrorText(port, serial.openError()));
            } else {
                // Remembered now, while the device is there to be matched with its link.
                reopenPath_ = stablePortPath(
                    port, env_.linkFolders ? *env_.linkFolders : stableLinkFolders());
                // The user chose this port as it is: a reopen may lead there again.
                startedOn_ = {isConsolePort(port, env_.systemPaths),
                              isOwnTerminal(port, env_.systemPaths)};
            }
            line_ = line;
            const bool taken = setUpLine(port);
            send(SessionReport::Kind::BusyChanged, true);
            return taken;
        } catch (...) {
            log(openErrorText(port));
        }
        return true;
    }
    serial.close();
    poll_.cancelRun();
    send(SessionReport::Kind::BusyChanged, false);
    return true;
}

bool PollEngine::setUpLine(const std::string& port) {
    SerialPort& serial = link_->port;
    bool taken = true;
    // The run goes on with the line as the port kept it; the log says what it would not take,
    // and the verdict fails the run for it.
    if (serial.handle() != SerialPort::kInvalidHandle && serial.setLine(line_)) {  // an error
        taken = false;
        log(lineRefusedText(port, line_));
    }
    // The port serves without parity too; the log says so once per open.
    if (serial.parityDropped())
        log(parityDroppedText(port));
    serial.setRts(line_.rts);
    serial.setDtr(line_.dtr);
    serial.purge();
    return taken;
}

// ---------------------------------------------------------------------------------------------
// A lost port

const char* PollEngine::refusedTerminal(const std::string& port) const {
    if (isConsolePort(port, env_.systemPaths) && !startedOn_.console)
        return "the system console";
    if (isOwnTerminal(port, env_.systemPaths) && !startedOn_.ownTerminal)
        return "the terminal this program runs in";
    return nullptr;
}

void PollEngine::portGone() {
    if (!running_ || portLost_ || awaySince_)
        return;
    if (!reconnect_) {
        portLost_ = true;
        sendEvent(RunEvent::Kind::PortLost);
        return;
    }
    if (reopenPath_.empty())
        return;
    refusalLogged_ = false;
    awaySince_ = now();
    nextReopen_ = *awaySince_;  // the first try at the next tick
    ++tally_.outages;
    sendEvent(RunEvent::Kind::PortAway);
    send(SessionReport::Kind::Polled);
}

bool PollEngine::tryReopen() {
    const auto at = now();
    if (!awaySince_ || !link_ || at < nextReopen_)
        return false;
    nextReopen_ = at + reopenWait(env_.reopenDraw());
    ++reopenAttempts_;
    SerialPort& serial = link_->port;
    // The dead descriptor goes first: while it is held, the kernel gives a returning USB adapter
    // a new device name. A request queued meanwhile must not reach the device unasked.
    serial.close();
    link_->slot.serve([](const std::string&) {});
    // The name may lead elsewhere now (a link re-pointed while the device was away): the run's
    // requests must not go into the system console or the terminal this program runs in, unless
    // the run began on it. Checked without opening it.
    if (const char* what = refusedTerminal(reopenPath_)) {
        if (!std::exchange(refusalLogged_, true))
            log("Port " + reopenPath_ + " leads to " + what + " now: not opened");
        return false;
    }
    // A missing device fails at once, so the attempt costs the tick nothing.
    serial.open(reopenPath_);
    if (serial.handle() == SerialPort::kInvalidHandle)
        return false;
    const auto away = std::chrono::duration_cast<std::chrono::seconds>(at - *awaySince_);
    log("Port back after " + std::to_string(away.count()) + " s");
    closeOutage();
    sendEvent(RunEvent::Kind::PortBack);
    if (!setUpLine(reopenPath_))
        ++tally_.linesRefused;
    // The cycle under way when the port went is over; the next tick begins a fresh one.
    poll_.cancelRun();
    return true;
}

void PollEngine::closeOutage() {
    if (!awaySince_)
        return;
    tally_.addOutageTime(
        std::chrono::duration_cast<std::chrono::milliseconds>(now() - *awaySince_));
    awaySince_.reset();
}

// ---------------------------------------------------------------------------------------------
// Poll cycle

void PollEngine::tick() {
    const auto tickAt = now();
    const auto due = nextTickDue_;
    const auto interval = period();
    nextTickDue_ += interval;
    if (nextTickDue_ < tickAt)
        nextTickDue_ = tickAt + interval;  // ticks missed while the thread was busy are dropped
    if (worker_) {
        // The worker takes the engine's lock for each line it hands over.
        if (lock_)
            lock_->unlock();
        worker_->handOverReadBy(std::min(due, tickAt));
        if (lock_)
            lock_->lock();
    }
    if (!running_)
        return;  // the lines taken ended a run that was winding down
    if (std::exchange(lateRequest_, false) && poll_.step() >= 2 && poll_.step() <= poll_.steps()) {
        send(SessionReport::Kind::Polled);
        return;
    }
    if (windingDown_) {
        apply(poll_.judgeCycle());
        stop(windDownReason_);
        return;
    }
    if (tryReopen()) {
        send(SessionReport::Kind::Polled);
        return;
    }
    apply(poll_.tick());
    if (cycleLimit_ > 0 && tally_.cycles >= cycleLimit_)
        windDown(RunEndReason::CyclesDone);
}

void PollEngine::receiveLine(const std::string& line,
                             std::optional<std::chrono::steady_clock::time_point> readAt,
                             std::optional<std::chrono::steady_clock::time_point> writtenAt) {
    const PollEffects fx = poll_.receiveLine(line);
    lateRequest_ = fx.frame != nullptr && running_ && readAt.value_or(now()) <= nextTickDue_ &&
                   now() > nextTickDue_;
    std::optional<ReplyTime> replyTime;
    const bool answered = fx.answered >= 1 && fx.answered <= poll_.steps();
    if (answered && readAt && writtenAt) {
        replyTime = std::chrono::duration_cast<ReplyTime>(*readAt - *writtenAt);
        recordReplyTime(fx.answered, *replyTime);
    }
    if (answered && !fx.right) {
        const WrongReply wrong = wrongReplyOf(profile_, fx.answered, line, replyTime);
        apply(fx, &wrong);
    } else {
        apply(fx);
    }
    if (windingDown_ && running_ && poll_.step() == poll_.steps() + 1)
        endOnEngineThread(windDownReason_);
}

void PollEngine::recordReplyTime(std::int32_t step, ReplyTime time) {
    if (!running_)
        return;
    const auto i = static_cast<std::size_t>(step - 1);
    if (i >= replyTimes_.size())
        return;
    replyTimes_[i].add(time);
    tally_.replyTimes[i] = replyTimes_[i].stats();
    // The minute by the same clock and start as the reports the timeline is fed with.
    const std::int64_t minute =
        std::chrono::duration_cast<std::chrono::minutes>(now() - startedAt_).count();
    auto& current = tally_.minuteReplies;
    if (minute != current.minute) {
        minuteReplyTimes_ = {};
        current.minute = minute;
    }
    minuteReplyTimes_.add(time);
    current.p95 = minuteReplyTimes_.quantile(0.95);
}

void PollEngine::apply(const PollEffects& fx, const WrongReply* wrong) {
    // A cycle the lost port left incomplete is the rig's failure, not the device's.
    tally_.record(fx, awaySince_.has_value());
    if (link_) {
        // The port's count runs on over reopens; the run's share is what it gained since the
        // run began.
        tally_.lineErrors = static_cast<std::int64_t>(link_->port.parityErrors() - lineErrorBase_);
    }
    if ((fx.timedOut != 0 && !awaySince_) || wrong != nullptr)
        lastError_ = wallNow();
    if (fx.log)
        log(*fx.log, wrong);
    // A run that ends here asks the device nothing more.
    const bool ending = limitNowBroken();
    if (fx.frame && !ending && link_ && link_->slot.put(*fx.frame, fx.requestStep == 1))
        ++tally_.framesReplaced;
    // What a view must act on at once is logged, or a time-out (only a stretch's first is
    // logged). A right reply taken on the worker's thread that queued the cycle's next request
    // is told with the next report (the next reply's, or the tick's that judges the cycle):
    // waking the views' thread between the requests of a cycle would hold up the exchange.
    const bool midCycle = lock_ && fx.frame != nullptr && !fx.cycleStarted;
    send(SessionReport::Kind::Polled, false,
         !((quietReplies_ || midCycle) && !fx.log && wrong == nullptr && fx.timedOut == 0));
    if (ending)
        endOnEngineThread(RunEndReason::StoppedOnError);
}

}  // namespace tolv
