// The pending-command slot: one frame, not a queue, shared by the poll session's thread and the
// worker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace tolv {

class TxSlot {
  public:
    TxSlot() = default;
    // `notify` runs after every put(), outside the lock, on the putting thread: it tells the
    // thread that serves the slot that there is work. Set once, before the slot is shared.
    explicit TxSlot(std::function<void()> notify) : notify_(std::move(notify)) {}

    // Session's thread: replaces whatever frame has not been written yet. The lock is held only for
    // the swap, never across a write, so a caller never waits for the port. Returns true when a
    // frame was still waiting: that one is gone without the device ever seeing it. A frame the
    // worker has already taken is being written and is not replaced.
    // `first`: the frame is the first request of a poll cycle, so nothing that waits on the line
    // before it can be its reply (the worker may drop it). A frame that replaces such a one
    // keeps the mark.
    bool put(std::string frame, bool first = false) {
        bool replaced = false;
        {
            std::lock_guard lock(lock_);
            pending_.swap(frame);
            replaced = !frame.empty();
            first_ = first || (replaced && first_);
        }
        if (notify_)
            notify_();
        return replaced;
    }

    // Worker: takes the waiting frame, if any, and hands it to `write` after the lock is
    // released, so a write that stalls (up to the port's write limit) never holds up put().
    // A frame put meanwhile stays for the next serve(): still only the newest one goes out.
    // Once `write` has returned the frame counts as written, under the lock again: written()
    // never counts a frame the port has not taken, and a write that throws is not counted.
    // `write` takes the frame, or the frame and its `first` mark (put()).
    template <class Write>
    void serve(Write&& write) {
        std::string frame;
        bool first = false;
        {
            std::lock_guard lock(lock_);
            frame.swap(pending_);
            first = std::exchange(first_, false);
        }
        if (frame.empty())
            return;
        if constexpr (std::is_invocable_v<Write&, const std::string&, bool>) {
            write(frame, first);
        } else {
            write(frame);
        }
        std::lock_guard lock(lock_);
        ++written_;
    }

    bool empty() const {
        std::lock_guard lock(lock_);
        return pending_.empty();
    }

    std::string peek() const {
        std::lock_guard lock(lock_);
        return pending_;
    }

    // Frames written since the slot was made; read on any thread.
    std::int64_t written() const {
        std::lock_guard lock(lock_);
        return written_;
    }

  private:
    mutable std::mutex lock_;
    std::string pending_;
    bool first_ = false;        // guarded by lock_: the mark of pending_
    std::int64_t written_ = 0;  // guarded by lock_
    const std::function<void()> notify_;
};

}  // namespace tolv
