/*
 * Keeps a beat with a kernel timer file watched by a QSocketNotifier. When the timer comes due the
 * file turns readable, and the notifier's slot reads how many ticks have passed and calls the tick
 * function once, however many there were. Starting arms the timer before the notifier is switched
 * on; stopping disarms it, drains it and switches the notifier off.
 */
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/timerbeat.h"

namespace tolv {

namespace {

class TimerFileBeat final : public TimerBeat {
  public:
    TimerFileBeat(int file, std::function<void()> onTick)
        : fd_(file), notifier_(file, QSocketNotifier::Read) {
        // Enabled only while the beat runs: a notifier is switched on and off on its own thread.
        notifier_.setEnabled(false);
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [this, tick = std::move(onTick)] {
                             // Reading resets the count; unread, the file would stay readable and
                             // wake the loop again at once.
                             const std::uint64_t due = take();
                             if (!active_ || due == 0)
                                 return;
                             // Ticks were missed, so the beat restarts from now. With 100 ms ticks
                             // due at 100 and 200 and served at 250, the next comes at 350, not
                             // 300.
                             if (due > 1)
                                 arm(interval_, interval_);
                             // Last, so that a stop() or start() made by the tick is not undone by
                             // the re-arming above.
                             tick();
                         });
    }
    ~TimerFileBeat() override { ::close(fd_); }
    TimerFileBeat(const TimerFileBeat&) = delete;
    TimerFileBeat& operator=(const TimerFileBeat&) = delete;

    void start(std::chrono::milliseconds interval, std::chrono::milliseconds first) override {
        active_ = true;
        interval_ = interval;
        arm(interval, first);
        notifier_.setEnabled(true);
    }

    void stop() override {
        active_ = false;
        // An all-zero setting disarms the timer.
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
        take();  // a tick that came due meanwhile is not served later
        notifier_.setEnabled(false);
    }

    bool isActive() const override { return active_; }

  private:
    // The first tick `first` from now, then every `interval`.
    void arm(std::chrono::milliseconds interval, std::chrono::milliseconds first) const {
        // 1500 ms becomes 1 s and 500,000,000 ns; the nanoseconds must stay below one second.
        const auto timeOf = [](std::chrono::milliseconds ms) {
            return timespec{static_cast<time_t>(ms.count() / 1000),
                            static_cast<long>(ms.count() % 1000) * 1'000'000L};
        };
        // itimerspec holds the repeat interval first and the first expiry second.
        const itimerspec when{timeOf(interval), timeOf(first)};
        ::timerfd_settime(fd_, 0, &when, nullptr);
    }

    // The ticks that came due since the last look (0: none).
    std::uint64_t take() const {
        // Stays 0 when the read finds nothing due (EAGAIN).
        std::uint64_t due = 0;
        while (::read(fd_, &due, sizeof due) < 0 && errno == EINTR) {
        }
        return due;
    }

    const int fd_;
    QSocketNotifier notifier_;
    bool active_ = false;
    std::chrono::milliseconds interval_{0};
};

}  // namespace

std::unique_ptr<TimerBeat> makeTimerBeat(std::function<void()> onTick) {
    // The monotonic clock is not moved by setting the system time. Non-blocking matters to stop(),
    // whose read would otherwise wait for a tick.
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<TimerFileBeat>(fd, std::move(onTick));
}

}  // namespace tolv
