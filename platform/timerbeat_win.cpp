#include "platform/timerbeat.h"

namespace tolv {

// None of the system's: the QTimer keeps the beat.
std::unique_ptr<TimerBeat> makeTimerBeat(std::function<void()> /*onTick*/) {
    return nullptr;
}

}  // namespace tolv
