// The poll timer's beat. A QTimer wakes its thread through the event loop's wait, whose time-out
// the kernel treats as a hint: Qt's GLib loop rounds it up to whole milliseconds, and the kernel
// lets a wait of 500 ms end up to 0.5 ms late (2.5 ms for a process run with `nice`) to save
// wake-ups. Each tick would come late by a different amount, and the device would see periods
// off by up to 1.5 ms (3.5 ms niced). A timer file of the kernel's has neither: it becomes
// readable when it is due, and it keeps the beat itself, tick after tick, so the loop waits
// without any time-out and wakes no more often than before.
#include <QSocketNotifier>
#include <utility>

#include "session/pollengine.h"

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace tolv {

#ifdef __linux__

struct QtPollTimer::KernelBeat {
    explicit KernelBeat(int file) : fd(file), notifier(file, QSocketNotifier::Read) {
        // Enabled only while the beat runs: a notifier is switched on and off on its own thread.
        notifier.setEnabled(false);
    }
    ~KernelBeat() { ::close(fd); }
    KernelBeat(const KernelBeat&) = delete;
    KernelBeat& operator=(const KernelBeat&) = delete;

    // The first tick `first` from now, then every `interval`.
    void arm(std::chrono::milliseconds interval, std::chrono::milliseconds first) const {
        const auto timeOf = [](std::chrono::milliseconds ms) {
            return timespec{static_cast<time_t>(ms.count() / 1000),
                            static_cast<long>(ms.count() % 1000) * 1'000'000L};
        };
        const itimerspec when{timeOf(interval), timeOf(first)};
        ::timerfd_settime(fd, 0, &when, nullptr);
    }
    // The ticks that came due since the last look (0: none).
    std::uint64_t take() const {
        std::uint64_t due = 0;
        while (::read(fd, &due, sizeof due) < 0 && errno == EINTR) {
        }
        return due;
    }

    const int fd;
    QSocketNotifier notifier;
    bool active = false;
};

#else

struct QtPollTimer::KernelBeat {};  // the QTimer ticks

#endif

QtPollTimer::QtPollTimer(std::function<void()> onTick) {
    timer_.setInterval(kPollIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
#ifdef __linux__
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        beat_ = std::make_unique<KernelBeat>(fd);
        QObject::connect(&beat_->notifier, &QSocketNotifier::activated, &beat_->notifier,
                         [this, tick = std::move(onTick)] {
                             const std::uint64_t due = beat_->take();
                             if (!beat_->active || due == 0)
                                 return;
                             // Ticks missed while the thread was busy are dropped, and the beat
                             // goes on from this one, as a QTimer's does.
                             if (due > 1)
                                 beat_->arm(interval_, interval_);
                             tick();
                         });
        return;
    }
#endif
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, tick = std::move(onTick)] {
        // After a first tick a phase later, the beat's own interval.
        if (timer_.intervalAsDuration() != interval_)
            timer_.setInterval(interval_);
        tick();
    });
}

void QtPollTimer::setInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    timer_.setInterval(interval);
}

QtPollTimer::~QtPollTimer() = default;

void QtPollTimer::start() {
#ifdef __linux__
    if (beat_) {
        beat_->active = true;
        beat_->arm(interval_, interval_ + phase_);
        beat_->notifier.setEnabled(true);
        return;
    }
#endif
    timer_.start(interval_ + phase_);
}

void QtPollTimer::stop() {
#ifdef __linux__
    if (beat_) {
        beat_->active = false;
        const itimerspec off{};
        ::timerfd_settime(beat_->fd, 0, &off, nullptr);
        beat_->take();  // a tick that came due meanwhile is not served later
        beat_->notifier.setEnabled(false);
        return;
    }
#endif
    timer_.stop();
}

bool QtPollTimer::isActive() const {
#ifdef __linux__
    if (beat_)
        return beat_->active;
#endif
    return timer_.isActive();
}

}  // namespace tolv
