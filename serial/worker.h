// The serial worker: the program's only thread besides the UI thread. It moves bytes between
// the open port and the UI thread and takes no protocol decision.
//
// The worker waits for work, never for a clock: it sleeps in the serial layer until bytes
// arrive, a frame is put into the slot, the port is opened or closed, or the stop is requested
// (each of these wakes it through SerialPort::wake()), so an idle worker costs nothing.
//
// Each pass: no port open -> drop partial input, wait for a wake-up. Otherwise read (at once if
// a frame waits, else until bytes or a wake-up come), cut complete lines and hand each to the
// UI thread by a blocking call (SyncLine), then write the frame waiting in the pending-command
// slot, if any. The slot's lock is held neither across a hand-off (the line handler takes it to
// queue the next request) nor across the write (the UI thread's tick would wait on a stuck
// port).
//
// The object lives in the UI thread; its handlers run there. It deletes itself (deleteLater)
// once its run routine has ended. ThreadDone is the UI's flag: OnDone runs on the UI thread as
// the very last thing the worker does, after which it touches nothing shared.
#pragma once

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "serial/lineframer.h"
#include "serial/link.h"
#include "serial/overflownotices.h"

namespace tolv {

class TThreadSer : public QThread {
    Q_OBJECT
  public:
    explicit TThreadSer(std::shared_ptr<SerialLink> link);
    ~TThreadSer() override;

    // Set before start(); called on the UI thread only.
    std::function<void(const std::string&)> OnLine;
    // Problems the worker met that the user should read about (the UI logs them).
    std::function<void(const std::string&)> OnNotice;
    std::function<void()> OnDone;

    // The stop request: ends the current wait; takes effect at the start of the next pass.
    void requestStop();

    // Counters for tests and benchmarks.
    std::uint64_t passes() const { return passes_.load(std::memory_order_relaxed); }

  protected:
    void run() override;
    // One pass of the loop; virtual so a test can stand in a worker that misbehaves.
    virtual void pass();
    // Runs fn on the UI thread and waits for it to return. The UI thread must serve its
    // events for that to happen; calling this from the UI thread itself would never return.
    void syncCall(const std::function<void()>& fn);

    std::shared_ptr<SerialLink> link_;

  private:
    // The hand-off carries no data through Qt's event: the call to run is passed under our own
    // lock, so every byte that crosses threads is ordered by a lock the checkers can see.
    Q_INVOKABLE void serveCall();
    void SyncLine();
    void SyncDone();
    void notice(const std::string& text);
    void watchPort();

    std::string FLine;
    LineFramer framer_;  // holds the receive buffer
    OverflowNotices overflowNotices_;
    bool brokenReported_ = false;
    std::atomic<std::uint64_t> passes_{0};

    std::mutex callMutex_;
    std::condition_variable callDone_;
    const std::function<void()>* pendingCall_ = nullptr;  // guarded by callMutex_
    bool callFinished_ = false;                           // guarded by callMutex_
};

}  // namespace tolv
