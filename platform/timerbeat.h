// A beat the kernel keeps, per OS (timerbeat_linux.cpp, timerbeat_win.cpp). A QTimer wakes its
// thread through the event loop's wait, whose time-out the kernel treats as a hint: Qt's GLib
// loop rounds it up to whole milliseconds, and the kernel lets a wait of 500 ms end up to 0.5 ms
// late (2.5 ms for a process run with `nice`) to save wake-ups. Each tick would come late by a
// different amount, and a device polled on it would see periods off by up to 1.5 ms (3.5 ms
// niced). A timer file of the kernel's has neither: it becomes readable when it is due, and it
// keeps the beat itself, tick after tick, so the loop waits without any time-out and wakes no
// more often than a QTimer would.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tolv {

class TimerBeat {
  public:
    virtual ~TimerBeat() = default;
    // The first tick `first` from now, then one every `interval`. Ticks missed while the thread
    // was busy are dropped, and the beat goes on from the one served, as a QTimer's does.
    virtual void start(std::chrono::milliseconds interval, std::chrono::milliseconds first) = 0;
    // No tick after this, not even one that came due meanwhile.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// A beat whose ticks call `onTick` on the calling thread's event loop; null where the system
// has no timer of its own to give one (a QTimer then keeps the beat).
std::unique_ptr<TimerBeat> makeTimerBeat(std::function<void()> onTick);

}  // namespace tolv
