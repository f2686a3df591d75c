#include "serial/worker.h"

#include <QMetaObject>
#include <algorithm>
#include <exception>
#include <utility>

#include "platform/errortext.h"

namespace tolv {

namespace {

// A pause after a pass that failed, so a fault that repeats cannot make the loop spin.
constexpr int kPauseAfterFailureMs = 10;

// A small stack is enough for the loop; the sanitizers need far more.
#ifdef TOLVAROCH_SANITIZED
constexpr unsigned kStackSize = 0;
#else
constexpr unsigned kStackSize = 256 * 1024;
#endif

}  // namespace

SerialWorker::SerialWorker(std::shared_ptr<SerialLink> link) : link_(std::move(link)) {
    setStackSize(kStackSize);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

SerialWorker::~SerialWorker() {
    // Deleted once finished; make sure the thread has left the run routine for good.
    wait();
    std::lock_guard lock(callMutex_);
}

void SerialWorker::run() {
    while (!isInterruptionRequested()) {
        try {
            pass();
        } catch (...) {
            // A failing pass must neither end the worker (shut-down would then wait for a
            // final call that never comes) nor spin: report it and carry on after a pause.
            notice("Error in COM-Thread: " + errorText(std::current_exception()));
            msleep(kPauseAfterFailureMs);
        }
        passes_.fetch_add(1, std::memory_order_relaxed);
    }
    syncCall([this] { syncDone(); });
}

void SerialWorker::setFrameEnd(const FrameEnd& end) {
    {
        std::lock_guard lock(endMutex_);
        newEnd_ = end;
    }
    link_->port.wake();
}

int SerialWorker::silenceWait(int wait) const {
    const FrameEnd& end = framer_.end();
    if (end.kind != FrameEnd::Kind::Silence || framer_.pending().empty())
        return wait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        lastByteAt_ + std::chrono::milliseconds(end.silenceMs) - Clock::now());
    const int silence = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    return wait == SerialPort::kNoTimeout ? silence : std::min(wait, silence);
}

void SerialWorker::pass() {
    {
        std::lock_guard lock(endMutex_);
        if (newEnd_)
            framer_.setEnd(*std::exchange(newEnd_, std::nullopt));
    }
    SerialPort& port = link_->port;
    if (port.handle() == SerialPort::kInvalidHandle) {
        framer_.clear();
        overflowNotices_.portClosed([this](const std::string& text) { notice(text); });
        portNotices_.portClosed();
        // Until a port is opened or the stop is requested; a frame put meanwhile wakes the
        // worker too, and waits in the slot.
        port.waitForWake(SerialPort::kNoTimeout);
        return;
    }
    // A frame already waiting (put while no port was open, or during the last hand-offs) goes
    // out in this pass; otherwise wait for bytes or a wake-up: a frame put, a stop request, the
    // port closed.
    // A line that ends by silence is waited for no longer than its silence.
    const std::string bytes =
        port.read(silenceWait(link_->slot.empty() ? SerialPort::kNoTimeout : 0));
    if (!bytes.empty()) {
        lastByteAt_ = Clock::now();
        feed(bytes, lastByteAt_);
    } else if (!framer_.pending().empty() && silenceWait(SerialPort::kNoTimeout) == 0) {
        feed({}, lastByteAt_);  // the line is over: it ended when its last byte came
    }
    watchPort();
    // Stamped when the write returns: the frame's last byte has left for the driver.
    std::uint64_t dropped = 0;
    link_->slot.serve([this, &port, &dropped](const std::string& frame, bool first) {
        if (first)
            dropped = dropStale(port);
        port.write(frame);
        writtenAt_ = Clock::now();
    });
    // Told once the request is out, so the notice's call does not hold it up.
    if (dropped > 0) {
        notice("Dropped " + std::to_string(dropped) + (dropped == 1 ? " byte" : " bytes") +
               " that waited before the cycle's first request");
    }
}

std::uint64_t SerialWorker::dropStale(SerialPort& port) {
    // Replies of a fixed length have no end of their own to find the step again by: a stray
    // byte would put every later reply out of step. Replies that end with a byte or a silence
    // find their own end, and the line so far may still be the one the device owes.
    if (framer_.end().kind != FrameEnd::Kind::Length)
        return 0;
    const std::uint64_t waiting = framer_.pending().size() + port.read(0).size();
    framer_.clear();
    return waiting;
}

void SerialWorker::feed(const std::string& bytes, Clock::time_point readAt) {
    {
        std::lock_guard lock(callMutex_);
        feedingReadAt_ = readAt;
    }
    const auto onLine = [this, readAt](std::string_view line) { handOver(line, readAt); };
    const auto onDiscard = [this, readAt](const LineFramer::Discard& d) {
        overflowNotices_.discarded(
            d, readAt, [this, readAt](const std::string& text) { notice(text, readAt); });
    };
    // pass() serves the slot after this: a frame put meanwhile needs no wake-up. Cleared however
    // the hand-off ends, or later puts would never wake the worker.
    link_->handingOver.store(true);
    try {
        if (bytes.empty()) {
            framer_.flush(onLine, onDiscard);
        } else {
            framer_.feed(bytes, onLine, onDiscard);
        }
    } catch (...) {
        link_->handingOver.store(false);
        throw;
    }
    link_->handingOver.store(false);
    {
        std::lock_guard lock(callMutex_);
        feedingReadAt_.reset();
    }
    callPosted_.notify_all();
}

void SerialWorker::handOver(std::string_view line, Clock::time_point readAt) {
    line_.assign(line);
    lineReadAt_ = readAt;
    lineWrittenAt_ = std::exchange(writtenAt_, std::nullopt);
    if (!lineLock_) {
        syncCall([this] { syncLine(); }, readAt);
        return;
    }
    std::string failure;
    {
        const std::lock_guard guard(*lineLock_);
        failure = callOnLine();
    }
    // Outside the lock: the notice's handler takes it on the session's thread.
    if (!failure.empty())
        notice(failure, readAt);
}

void SerialWorker::requestStop() {
    requestInterruption();
    link_->port.wake();
}

void SerialWorker::watchPort() {
    const SerialPort& port = link_->port;
    portNotices_.watch({port.brokenPort(), port.requestKept(), port.writeErrors(),
                        port.lastWriteError(), port.bytesWritten()},
                       [this](const std::string& text) { notice(text); });
}

void SerialWorker::syncCall(const std::function<void()>& fn, Clock::time_point readAt) {
    std::unique_lock lock(callMutex_);
    pendingCall_ = &fn;
    pendingReadAt_ = readAt;
    callFinished_ = false;
    // Posted under the lock: the wake-up it writes into the serving thread's event queue comes
    // before the call is served, and so before that thread may end and close its queue.
    QMetaObject::invokeMethod(this, "serveCall", Qt::QueuedConnection);
    lock.unlock();
    callPosted_.notify_all();
    lock.lock();
    callDone_.wait(lock, [this] { return callFinished_; });
}

void SerialWorker::serveCall() {
    std::unique_lock lock(callMutex_);
    if (pendingCall_ != nullptr)
        serveLocked(lock);
}

void SerialWorker::handOverReadBy(Clock::time_point t) {
    // Long enough for a worker preempted between two hand-offs, short enough that a worker
    // stuck elsewhere does not hold up the tick noticeably.
    constexpr auto kNextLineWait = std::chrono::milliseconds(100);
    std::unique_lock lock(callMutex_);
    for (;;) {
        if (pendingCall_ != nullptr) {
            if (pendingReadAt_ > t)
                return;
            serveLocked(lock);
            lock.lock();
        } else if (!feedingReadAt_ || *feedingReadAt_ > t ||
                   !callPosted_.wait_for(lock, kNextLineWait, [this] {
                       return pendingCall_ != nullptr || !feedingReadAt_;
                   })) {
            return;
        }
    }
}

// Runs the pending call with the lock released (the call may take the slot's lock, and the
// worker must be able to see the call finished), then tells the worker. Returns with the lock
// released.
void SerialWorker::serveLocked(std::unique_lock<std::mutex>& lock) {
    const std::function<void()>* call = std::exchange(pendingCall_, nullptr);
    lock.unlock();
    try {
        (*call)();
    } catch (...) {
        // Nothing may escape into the event loop of the worker object's thread.
    }
    lock.lock();
    callFinished_ = true;
    // Told with the lock released: woken while it is held, the worker would only wait for it
    // again, two more thread switches for every line. The condition variable outlives this:
    // the worker object is deleted on this very thread, and only once its thread has ended.
    lock.unlock();
    callDone_.notify_all();
}

void SerialWorker::syncLine() {
    const std::string failure = callOnLine();
    if (!failure.empty() && onNotice)
        onNotice(failure);
}

std::string SerialWorker::callOnLine() {
    if (!onLine)
        return {};
    try {
        onLine(line_);
    } catch (...) {
        return "Error in line handler: " + errorText(std::current_exception());
    }
    return {};
}

void SerialWorker::syncDone() {
    if (onDone)
        onDone();
}

void SerialWorker::notice(const std::string& text, Clock::time_point readAt) {
    syncCall(
        [this, &text] {
            if (onNotice)
                onNotice(text);
        },
        readAt);
}

}  // namespace tolv
