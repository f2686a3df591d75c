// The poll timer's beat: the kernel's where the system has one (platform/timerbeat.h says why),
// else the QTimer's.
#include <utility>

#include "platform/timerbeat.h"
#include "session/pollengine.h"

namespace tolv {

QtPollTimer::QtPollTimer(std::function<void()> onTick) : beat_(makeTimerBeat(onTick)) {
    timer_.setInterval(kPollIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    if (beat_)
        return;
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
    if (beat_)
        beat_->start(interval_, interval_ + phase_);
    else
        timer_.start(interval_ + phase_);
}

void QtPollTimer::stop() {
    if (beat_)
        beat_->stop();
    else
        timer_.stop();
}

bool QtPollTimer::isActive() const {
    return beat_ ? beat_->isActive() : timer_.isActive();
}

}  // namespace tolv
