#include "session/pollsession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/folders.h"
#include "platform/timetext.h"
#include "serial/openerror.h"
#include "session/replydetail.h"

namespace tolv {

namespace {
constexpr int kShutdownRecheckMs = 50;
}  // namespace

QtPollTimer::QtPollTimer(std::function<void()> onTick) {
    timer_.setInterval(kPollIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTick));
}

PollSession::PollSession(PollSessionEnv env) : env_(std::move(env)) {
    if (!env_.createWorker) {
        env_.createWorker = [](std::shared_ptr<SerialLink> link) {
            return new TThreadSer(std::move(link));
        };
    }
    if (!env_.createTimer) {
        env_.createTimer = [](std::function<void()> onTick) {
            return std::make_unique<QtPollTimer>(std::move(onTick));
        };
    }
    timer_ = env_.createTimer([this] { tick(); });
    link_ = std::make_shared<SerialLink>();  // the lock, the empty slot and the closed port
}

PollSession::~PollSession() {
    shutDown();
}

void PollSession::log(const std::string& message, const WrongReply* wrong) {
    std::string entry = env_.timeText ? env_.timeText() : logTimeText();
    entry += ' ';
    entry += message;
    if (wrong != nullptr) {
        addWrongReply(log_, entry, *wrong);
    } else {
        log_.add(entry);
    }
    emit logged(message);
    emit loggedWithDetail(message, wrong != nullptr ? std::optional(*wrong) : std::nullopt);
    // A session file that can no longer be written says so once; the log goes on in memory.
    if (const std::optional<std::string> why = log_.takeNotice())
        log(*why);
}

std::string PollSession::openLog() {
    return log_.openSession(env_.logFolder ? *env_.logFolder : defaultLogFolder(),
                            env_.logStart ? env_.logStart() : std::time(nullptr), env_.keep);
}

void PollSession::addLog(const std::string& message) {
    log(message);
}

void PollSession::checkLogFile() {
    if (log_.checkFile()) {
        if (const std::optional<std::string> why = log_.takeNotice())
            log(*why);
    }
}

std::chrono::steady_clock::time_point PollSession::now() const {
    return env_.now ? env_.now() : std::chrono::steady_clock::now();
}

RunSummary::WallTime PollSession::wallNow() const {
    return env_.wallClock ? env_.wallClock() : std::chrono::system_clock::now();
}

RunSummary PollSession::summary() const {
    RunSummary s;
    s.tally = tally_;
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
        workerDone_ = false;
        TThreadSer* worker = env_.createWorker(link_);
        if (worker == nullptr)
            throw std::runtime_error("no worker");
        worker->OnLine = [this, worker](const std::string& line) {
            receiveLine(line, worker->lineReadAt());
        };
        worker->OnNotice = [this](const std::string& text) { log(text); };
        worker->OnDone = [this] { workerDone_ = true; };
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

PollSession::ShutDown PollSession::shutDown(const std::function<void()>& afterStopRequest) {
    if (shutDown_)
        return {workerDone_, true};
    shutDown_ = true;
    const auto deadline = now() + env_.shutdownWait;
    timer_->stop();
    if (worker_) {
        worker_->requestStop();
    } else {
        workerDone_ = true;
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
    while (!workerDone_ && now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (!workerDone_ && worker_) {
        // The worker still holds its own reference to the port and the slot, so they stay
        // valid for it; it must just never call back into this session again.
        worker_->OnLine = nullptr;
        worker_->OnNotice = nullptr;
        worker_->OnDone = nullptr;
    }
    link_.reset();
    if (running_)
        endedAt_ = now();
    running_ = false;
    return {workerDone_, now() < deadline};
}

// ---------------------------------------------------------------------------------------------
// Port control

void PollSession::start() {
    if (running_ || !link_)
        return;
    poll_.startRun();
    tally_ = RunTally{};
    started_ = wallNow();
    startedAt_ = now();
    nextTickDue_ = startedAt_ + std::chrono::milliseconds(kPollIntervalMs);
    lateRequest_ = false;
    lastError_.reset();
    windingDown_ = false;
    setPortOpen(true);
    timer_->start();
    running_ = true;
    emit runChanged(true);
}

void PollSession::cancel() {
    endRun(true);
}

void PollSession::stop() {
    if (running_)
        endRun(false);
}

void PollSession::endRun(bool cancelled) {
    timer_->stop();
    windingDown_ = false;
    poll_.cancelRun();
    if (cancelled)
        log("Abbruch");
    setPortOpen(false);
    if (running_)
        endedAt_ = now();
    const bool wasRunning = std::exchange(running_, false);
    if (wasRunning || cancelled)
        emit runChanged(false);
}

void PollSession::windDown() {
    if (!running_)
        return;
    windingDown_ = true;
    if (poll_.FState < 1 || poll_.FState > 3)
        stop();
}

void PollSession::stopTicks() {
    timer_->stop();
}

void PollSession::setPortOpen(bool open) {
    if (!link_)
        return;
    SerialPort& serial = link_->Ser;
    if (open) {
        try {
            serial.open(port_);
            // The run goes on either way; a closed port would otherwise look like a silent
            // device.
            if (serial.handle() == SerialPort::kInvalidHandle)
                log(openErrorText(port_, serial.openError()));
            serial.setLine(baud_, 8, 'E', 0, false, false);
            // The port serves without parity too; the log says so once per open.
            if (serial.parityDropped())
                log(parityDroppedText(port_));
            serial.setRts(true);
            serial.setDtr(true);
            serial.purge();
            emit busyChanged(true);
        } catch (...) {
            log(openErrorText(port_));
        }
        return;
    }
    serial.close();
    poll_.cancelRun();
    emit busyChanged(false);
}

// ---------------------------------------------------------------------------------------------
// Poll cycle

void PollSession::tick() {
    const auto tickAt = now();
    const auto due = nextTickDue_;
    constexpr auto kInterval = std::chrono::milliseconds(kPollIntervalMs);
    nextTickDue_ += kInterval;
    if (nextTickDue_ < tickAt)
        nextTickDue_ = tickAt + kInterval;  // ticks missed while the thread was busy are dropped
    if (worker_)
        worker_->handOverReadBy(std::min(due, tickAt));
    if (!running_)
        return;  // the lines taken ended a run that was winding down
    if (std::exchange(lateRequest_, false) && poll_.FState >= 2 && poll_.FState <= 3) {
        emit polled();
        return;
    }
    if (windingDown_) {
        apply(poll_.judgeCycle());
        stop();
        return;
    }
    apply(poll_.tick());
}

void PollSession::receiveLine(const std::string& line,
                              std::optional<std::chrono::steady_clock::time_point> readAt) {
    const PollEffects fx = poll_.receiveLine(line);
    lateRequest_ = fx.frame != nullptr && running_ && readAt.value_or(now()) <= nextTickDue_ &&
                   now() > nextTickDue_;
    if (fx.answered >= 1 && fx.answered <= 3 && !fx.right) {
        const WrongReply wrong{fx.answered, expectedReply(fx.answered), line};
        apply(fx, &wrong);
    } else {
        apply(fx);
    }
    if (windingDown_ && poll_.FState == 4)
        stop();
}

void PollSession::apply(const PollEffects& fx, const WrongReply* wrong) {
    tally_.record(fx);
    if (fx.timedOut != 0 || wrong != nullptr)
        lastError_ = wallNow();
    if (fx.log)
        log(*fx.log, wrong);
    if (fx.frame && link_)
        link_->Tx.put(*fx.frame);
    emit polled();
}

}  // namespace tolv
