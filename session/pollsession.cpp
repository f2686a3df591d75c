#include "session/pollsession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "serial/openerror.h"

namespace tolv {

namespace {
constexpr int kShutdownRecheckMs = 50;
}  // namespace

PollSession::PollSession(PollSessionEnv env) : env_(std::move(env)) {
    if (!env_.createWorker) {
        env_.createWorker = [](std::shared_ptr<SerialLink> link) {
            return new TThreadSer(std::move(link));
        };
    }
    link_ = std::make_shared<SerialLink>();  // the lock, the empty slot and the closed port
    tmr = new QTimer(this);
    tmr->setInterval(kPollIntervalMs);
    tmr->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 25 ms early
    connect(tmr, &QTimer::timeout, this, [this] { tmrTimer(); });
}

PollSession::~PollSession() {
    shutDown();
}

void PollSession::log(const std::string& message) {
    if (OnLog)
        OnLog(message);
}

std::chrono::steady_clock::time_point PollSession::now() const {
    return env_.now ? env_.now() : std::chrono::steady_clock::now();
}

RunSummary::WallTime PollSession::wallNow() const {
    return env_.wallClock ? env_.wallClock() : std::chrono::system_clock::now();
}

RunSummary PollSession::summary() const {
    RunSummary s;
    s.tally = tally;
    s.started = started_;
    s.lastError = lastError_;
    if (started_) {
        s.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            (running_ ? now() : endedAt_) - startedAt_);
    }
    return s;
}

bool PollSession::portOpen() const {
    return link_ && link_->Ser.handle() != SerialPort::kInvalidHandle;
}

// ---------------------------------------------------------------------------------------------
// The worker

bool PollSession::startWorker() {
    try {
        ThreadDone = false;
        TThreadSer* worker = env_.createWorker(link_);
        if (worker == nullptr)
            throw std::runtime_error("no worker");
        worker->OnLine = [this, worker](const std::string& line) {
            ReceiveLine(line, worker->lineReadAt());
        };
        worker->OnNotice = [this](const std::string& text) { log(text); };
        worker->OnDone = [this] { ThreadDone = true; };
        ThreadSer = worker;
        worker->start();
        // start() does not throw when the system refuses the thread; it just leaves it not
        // running. A worker that ran and already ended counts as started.
        if (!worker->isRunning() && !worker->isFinished())
            throw std::runtime_error("the worker thread did not start");
        return true;
    } catch (...) {
        if (ThreadSer)
            delete ThreadSer.data();
        ThreadSer = nullptr;
        log("Fehler COM-Thread!");
        return false;
    }
}

PollSession::ShutDown PollSession::shutDown(const std::function<void()>& afterStopRequest) {
    if (shutDown_)
        return {ThreadDone, true};
    shutDown_ = true;
    const auto deadline = now() + env_.shutdownWait;
    tmr->stop();
    if (ThreadSer) {
        ThreadSer->requestStop();
    } else {
        ThreadDone = true;
    }
    // Closing ends a write stuck on a stalled line at once, as Cancel does; the worker would
    // otherwise sit in it until its write time-out, far past the wait.
    if (link_)
        link_->Ser.close();
    QCoreApplication::processEvents();
    if (afterStopRequest)
        afterStopRequest();
    // The worker may be waiting in a line hand-off: keep serving it until its final call. The
    // wait sleeps until an event comes (the worker's calls are events); the timer only makes it
    // look at the clock now and then, so a worker that does not end costs no busy core.
    QTimer recheck;
    recheck.start(kShutdownRecheckMs);
    while (!ThreadDone && now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (!ThreadDone && ThreadSer) {
        // The worker still holds its own reference to the port and the slot, so they stay
        // valid for it; it must just never call back into this session again.
        ThreadSer->OnLine = nullptr;
        ThreadSer->OnNotice = nullptr;
        ThreadSer->OnDone = nullptr;
    }
    link_.reset();
    if (running_)
        endedAt_ = now();
    running_ = false;
    return {ThreadDone, now() < deadline};
}

// ---------------------------------------------------------------------------------------------
// Port control

void PollSession::start() {
    if (running_ || !link_)
        return;
    poll.startRun();
    tally = RunTally{};
    started_ = wallNow();
    startedAt_ = now();
    nextTickDue_ = startedAt_ + std::chrono::milliseconds(kPollIntervalMs);
    lateRequest_ = false;
    lastError_.reset();
    windingDown_ = false;
    SetPortOpen(true);
    tmr->start();
    running_ = true;
    if (OnRun)
        OnRun(true);
}

void PollSession::cancel() {
    endRun(true);
}

void PollSession::stop() {
    if (running_)
        endRun(false);
}

void PollSession::endRun(bool cancelled) {
    tmr->stop();
    windingDown_ = false;
    poll.cancelRun();
    if (cancelled)
        log("Abbruch");
    SetPortOpen(false);
    if (running_)
        endedAt_ = now();
    const bool wasRunning = std::exchange(running_, false);
    if (OnRun && (wasRunning || cancelled))
        OnRun(false);
}

void PollSession::windDown() {
    if (!running_)
        return;
    windingDown_ = true;
    if (poll.FState < 1 || poll.FState > 3)
        stop();
}

void PollSession::SetPortOpen(bool Open) {
    if (!link_)
        return;
    SerialPort& Ser = link_->Ser;
    if (Open) {
        try {
            Ser.open(FPort);
            // The run goes on either way; a closed port would otherwise look like a silent
            // device.
            if (Ser.handle() == SerialPort::kInvalidHandle)
                log(openErrorText(FPort, Ser.openError()));
            Ser.setLine(FBaud, 8, 'E', 0, false, false);
            Ser.setRts(true);
            Ser.setDtr(true);
            Ser.purge();
            if (OnBusy)
                OnBusy(true);
        } catch (...) {
            log(openErrorText(FPort));
        }
        return;
    }
    Ser.close();
    poll.cancelRun();
    if (OnBusy)
        OnBusy(false);
}

// ---------------------------------------------------------------------------------------------
// Poll cycle

void PollSession::tmrTimer() {
    const auto tickAt = now();
    const auto due = nextTickDue_;
    constexpr auto kInterval = std::chrono::milliseconds(kPollIntervalMs);
    nextTickDue_ += kInterval;
    if (nextTickDue_ < tickAt)
        nextTickDue_ = tickAt + kInterval;  // ticks missed while the thread was busy are dropped
    if (ThreadSer)
        ThreadSer->handOverReadBy(std::min(due, tickAt));
    if (!running_)
        return;  // the lines taken ended a run that was winding down
    if (std::exchange(lateRequest_, false) && poll.FState >= 2 && poll.FState <= 3) {
        if (OnPoll)
            OnPoll();
        return;
    }
    if (windingDown_) {
        apply(poll.judgeCycle());
        stop();
        return;
    }
    apply(poll.tick());
}

void PollSession::ReceiveLine(const std::string& Line,
                              std::optional<std::chrono::steady_clock::time_point> readAt) {
    const PollEffects fx = poll.receiveLine(Line);
    lateRequest_ = fx.frame != nullptr && running_ && readAt.value_or(now()) <= nextTickDue_ &&
                   now() > nextTickDue_;
    if (fx.answered >= 1 && fx.answered <= 3 && !fx.right) {
        const WrongReply wrong{fx.answered, expectedReply(fx.answered), Line};
        apply(fx, &wrong);
    } else {
        apply(fx);
    }
    if (windingDown_ && poll.FState == 4)
        stop();
}

void PollSession::apply(const PollEffects& fx, const WrongReply* wrong) {
    tally.record(fx);
    if (fx.timedOut != 0 || wrong != nullptr)
        lastError_ = wallNow();
    if (fx.log) {
        if (wrong != nullptr && OnWrongReply) {
            OnWrongReply(*fx.log, *wrong);
        } else {
            log(*fx.log);
        }
    }
    if (fx.frame && link_)
        link_->Tx.put(*fx.frame);
    if (OnPoll)
        OnPoll();
}

}  // namespace tolv
