// The pending-command slot: one frame, not a queue, shared by the poll session's thread and the
// worker.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace tolv {

class TxSlot {
  public:
    TxSlot() = default;
    // `notify` runs after every put(), outside the lock, on the putting thread: it tells the
    // thread that serves the slot that there is work. Set once, before the slot is shared.
    explicit TxSlot(std::function<void()> notify) : notify_(std::move(notify)) {}

    // Session's thread: replaces whatever frame has not been written yet. The lock is held only for
    // the swap, never across a write, so a caller never waits for the port.
    void put(std::string frame) {
        {
            std::lock_guard lock(TxLock);
            TxPending.swap(frame);
        }
        if (notify_)
            notify_();
    }

    // Worker: takes the waiting frame, if any, and hands it to `write` after the lock is
    // released, so a write that stalls (up to the port's write limit) never holds up put().
    // A frame put meanwhile stays for the next serve(): still only the newest one goes out.
    template <class Write>
    void serve(Write&& write) {
        std::string frame;
        {
            std::lock_guard lock(TxLock);
            frame.swap(TxPending);
        }
        if (!frame.empty())
            write(frame);
    }

    bool empty() const {
        std::lock_guard lock(TxLock);
        return TxPending.empty();
    }

    std::string peek() const {
        std::lock_guard lock(TxLock);
        return TxPending;
    }

  private:
    mutable std::mutex TxLock;
    std::string TxPending;
    const std::function<void()> notify_;
};

}  // namespace tolv
