// The serial worker: a thread of its own beside the poll session's. It moves bytes between the
// open port and the thread the worker object lives on (the session's, called "the session's
// thread" below) and takes no protocol decision.
//
// The worker waits for work, never for a clock: it sleeps in the serial layer until bytes
// arrive, a frame is put into the slot, the port is opened or closed, or the stop is requested
// (each of these wakes it through SerialPort::wake()), so an idle worker costs nothing.
//
// Each pass: no port open -> drop partial input, wait for a wake-up. Otherwise read (at once if
// a frame waits, else until bytes or a wake-up come), cut complete lines and hand each to the
// session's thread by a blocking call (syncLine), then write the frame waiting in the
// pending-command slot, if any (before a cycle's first request, fixed-length replies' unread
// and unfinished bytes are dropped: dropStale()). A frame put while lines are being handed over
// wakes nobody (SerialLink): this pass writes it. The slot's lock is held neither across a hand-off
// (the line handler takes it to queue the next request) nor across the write (the session's tick
// would wait on a stuck port).
//
// Lines may instead be handed over on the worker's own thread (setLineLock()): the handler then
// runs there under a lock the session guards its own state with, and the session's thread sleeps
// through a cycle's replies rather than waking for each. Notices and the final call always go to
// the session's thread.
//
// A busy session's thread must not make a reply look late: each line carries the time it was
// read (and the time the request before it was written, for its reply time), and handOverReadBy()
// lets the session's thread take the lines of a read at once, before it judges what had arrived by
// a given time.
//
// The object lives in the session's thread; its handlers run there (onLine on the worker's own
// thread when a line lock is set). It deletes itself
// (deleteLater) once its run routine has ended. onDone runs there as the very last thing the
// worker does, after which it touches nothing shared.
#pragma once

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "serial/lineframer.h"
#include "serial/link.h"
#include "serial/overflownotices.h"
#include "serial/portnotices.h"

namespace tolv {

class SerialWorker : public QThread {
    Q_OBJECT
  public:
    explicit SerialWorker(std::shared_ptr<SerialLink> link);
    ~SerialWorker() override;

    using Clock = std::chrono::steady_clock;

    // Set before start(); called on the session's thread only.
    std::function<void(const std::string&)> onLine;
    // Problems the worker met that the user should read about (the poll session logs them).
    std::function<void(const std::string&)> onNotice;
    std::function<void()> onDone;

    // The stop request: ends the current wait; takes effect at the start of the next pass.
    void requestStop();
    // Any thread: how lines end from the next pass on (the unfinished line is dropped). Set it
    // before the port it is meant for is opened.
    void setFrameEnd(const FrameEnd& end);

    // Before start(): onLine runs on the worker's thread with `lock` held, not on the session's
    // thread. The session's thread must hold `lock` whenever it touches what onLine touches, and
    // must not hold it while it calls handOverReadBy() or waits for the worker.
    void setLineLock(std::shared_ptr<std::mutex> lock) { lineLock_ = std::move(lock); }

    // Inside onLine: when the line's last byte was read from the port.
    Clock::time_point lineReadAt() const { return lineReadAt_; }
    // Inside onLine: when the last byte of the latest request was written, if one was written
    // since the line before this one was read; the line is then the first to come after it,
    // and so its reply's (the time between the two is the reply time). Unset otherwise.
    std::optional<Clock::time_point> lineWrittenAt() const { return lineWrittenAt_; }

    // Session's thread: hands over now, in order, every line (and notice) of the reads made at or
    // before `t` that the worker has not handed over yet, rather than when the event loop next
    // gets to them. Waits only for the worker to post the next line of such a read, which it
    // does within microseconds; gives up on a worker that does not (bounded).
    void handOverReadBy(Clock::time_point t);

    // Counters for tests and benchmarks.
    std::uint64_t passes() const { return passes_.load(std::memory_order_relaxed); }

  protected:
    void run() override;
    // One pass of the loop; virtual so a test can stand in a worker that misbehaves.
    virtual void pass();
    // Runs fn on the session's thread and waits for it to return. That thread must serve its
    // events for that to happen; calling this from that thread itself would never return.
    // `readAt`: the read the call belongs to, for handOverReadBy(); max() for none.
    void syncCall(const std::function<void()>& fn,
                  Clock::time_point readAt = Clock::time_point::max());

    std::shared_ptr<SerialLink> link_;

  private:
    // The hand-off carries no data through Qt's event: the call to run is passed under our own
    // lock, so every byte that crosses threads is ordered by a lock the checkers can see.
    Q_INVOKABLE void serveCall();
    void serveLocked(std::unique_lock<std::mutex>& lock);
    void syncLine();
    // Calls onLine with the current line; what it threw, as a notice's text ("" for nothing).
    std::string callOnLine();
    void syncDone();
    void notice(const std::string& text, Clock::time_point readAt = Clock::time_point::max());
    void watchPort();
    // Before a cycle's first request: drops the bytes of an unfinished fixed-length reply and
    // those that wait unread, which can be no reply to it. Returns how many.
    std::uint64_t dropStale(SerialPort& port);

    std::string line_;
    Clock::time_point lineReadAt_{};
    std::optional<Clock::time_point> lineWrittenAt_;
    // The worker's own: when the last request written was done, until a line takes it.
    std::optional<Clock::time_point> writtenAt_;
    void feed(const std::string& bytes, Clock::time_point readAt);
    void handOver(std::string_view line, Clock::time_point readAt);
    // Before a read: the wait the line ending by silence allows, at most `wait`.
    int silenceWait(int wait) const;
    LineFramer framer_;               // holds the receive buffer
    Clock::time_point lastByteAt_{};  // the latest read that brought bytes
    std::mutex endMutex_;
    std::optional<FrameEnd> newEnd_;  // guarded by endMutex_: taken at the start of a pass
    OverflowNotices overflowNotices_;
    PortNotices portNotices_;
    std::atomic<std::uint64_t> passes_{0};
    std::shared_ptr<std::mutex> lineLock_;  // set: lines are handed over on this thread

    // The hand-off. A call may be served by its queued event or earlier by handOverReadBy();
    // whichever comes first runs it, the other finds nothing to do.
    std::mutex callMutex_;
    std::condition_variable callDone_;    // the session's thread has run the pending call
    std::condition_variable callPosted_;  // the worker posted a call or finished a read's lines
    const std::function<void()>* pendingCall_ = nullptr;  // guarded by callMutex_
    Clock::time_point pendingReadAt_{};                   // guarded by callMutex_
    bool callFinished_ = false;                           // guarded by callMutex_
    // The read whose lines the worker is handing over, if any; guarded by callMutex_.
    std::optional<Clock::time_point> feedingReadAt_;
};

}  // namespace tolv
