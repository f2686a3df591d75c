// The pending-command slot: one frame, not a queue, shared by the UI thread and the worker.
#pragma once

#include <mutex>
#include <string>

namespace tolv {

class TxSlot {
  public:
    // UI thread: replaces whatever frame has not been written yet. The lock is held only for
    // the swap, so a caller never waits longer than one write of the worker.
    void put(std::string frame) {
        std::lock_guard lock(TxLock);
        TxPending.swap(frame);
    }

    // Worker: under the lock, hands a waiting frame to `write` and empties the slot. The lock
    // is held across the write so a frame queued meanwhile is not lost behind it.
    template <class Write>
    void serve(Write&& write) {
        std::lock_guard lock(TxLock);
        if (!TxPending.empty()) {
            write(TxPending);
            TxPending.clear();
        }
    }

    void clear() {
        std::lock_guard lock(TxLock);
        TxPending.clear();
    }

    std::string peek() const {
        std::lock_guard lock(TxLock);
        return TxPending;
    }

  private:
    mutable std::mutex TxLock;
    std::string TxPending;
};

}  // namespace tolv
