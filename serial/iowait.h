// How SerialPort's I/O thread waits and how a control operation gets it out of a wait: the
// parts that are alike on every OS, for serialport_<os>.cpp alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "serial/serialport.h"

namespace tolv {

// The I/O thread's longest wait when the OS refused the resources that end its waits: work is
// then polled for, never missed.
constexpr int kFallbackWaitMs = 10;

// The I/O thread's time-out. Unless the control operations and wake() can both end a wait
// (`canBeWoken`), nobody could end one without limit, so the waits fall back to polling.
inline int ioTimeout(int timeoutMs, bool canBeWoken) {
    if (canBeWoken)
        return timeoutMs;
    return timeoutMs < 0 ? kFallbackWaitMs : std::min(timeoutMs, kFallbackWaitMs);
}

// A time-out in milliseconds, or none at all (SerialPort::kNoTimeout, or any negative value).
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(int timeoutMs) {
        if (timeoutMs >= 0)
            at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    // Milliseconds left, at least 0, or SerialPort::kNoTimeout without a time-out.
    int left() const {
        if (!at_)
            return SerialPort::kNoTimeout;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }

  private:
    std::optional<Clock::time_point> at_;
};

// Held by every control operation for its whole run. It raises the abort signal before it
// takes the mutex that every whole operation holds, so a read or write waiting in the OS returns
// and leaves the port before it is changed, purged, closed or reused by the next open; the
// signal stays up until the operation has finished, so an I/O call that slips in before it
// takes the mutex returns at once as well. `Impl` has `mutex`, `raiseAbort()` and `clearAbort()`.
template <class Impl>
class ControlLock {
  public:
    explicit ControlLock(Impl& impl) : impl_(impl) {
        impl_.raiseAbort();
        impl_.mutex.lock();
    }
    ~ControlLock() {
        impl_.clearAbort();
        impl_.mutex.unlock();
    }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

  private:
    Impl& impl_;
};

}  // namespace tolv
