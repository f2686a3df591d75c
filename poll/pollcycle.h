// The poll test as a pure state machine: no timer, thread, clock or port inside. The poll
// session feeds it ticks and received lines and carries out the effects it returns, in this
// order: the log message (if any), then the frame for the pending-command slot (if any), then
// the step and count, which its view shows after every event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "poll/profile.h"

namespace tolv {

struct PollEffects {
    std::optional<std::string> log;
    const std::string* frame = nullptr;  // a step's request, to replace the slot's contents
    std::int32_t requestStep = 0;        // 1..N: the step `frame` is the request of

    // What the event settled, for tallies of a run. Unlike the log, these report every
    // incomplete cycle, not only the first of a stretch.
    bool cycleStarted = false;  // a tick began a new cycle
    std::int32_t timedOut = 0;  // 1..N: the cycle before was still waiting for this reply
    std::int32_t answered = 0;  // 1..N: a line was taken as this reply ...
    bool right = false;         // ... and equalled it byte for byte
};

class PollCycle {
  public:
    // The steps of `profile` (by default the built-in device's three), which the cycle keeps
    // alive. Set while idle: a cycle under way keeps the steps it began with only as numbers.
    void setProfile(ProfilePtr profile) { profile_ = std::move(profile); }
    const DeviceProfile& profile() const { return *profile_; }
    std::int32_t steps() const { return static_cast<std::int32_t>(profile_->steps.size()); }

    // One firing of the poll timer: the time-out rule for the cycle the previous tick started,
    // then a new cycle at step 1 with the first request.
    PollEffects tick();

    // The time-out rule alone: judges the cycle the previous tick started without beginning a
    // new one, for a run that ends on the beat of its last tick.
    PollEffects judgeCycle();

    // One received line (NULs already removed, LF included), compared byte for byte with the
    // reply the current step waits for. A wrong reply is logged and still advances the cycle.
    PollEffects receiveLine(std::string_view line);

    // Start clears the request count; cancel returns to idle. Neither touches the panels.
    void startRun() { requests_ = 0; }
    void cancelRun() { step_ = 0; }

    // 0 idle, 1..N waiting for reply 1..N, N+1 cycle complete.
    std::int32_t step() const { return step_; }
    // Request frames queued since the run started.
    std::int32_t requests() const { return requests_; }
    // A time-out was logged and no complete cycle came since.
    bool timedOut() const { return timedOut_; }
    // Puts the cycle where a case that begins in the middle of a run needs it.
    void resume(std::int32_t step, std::int32_t requests, bool timedOut) {
        step_ = step;
        requests_ = requests;
        timedOut_ = timedOut;
    }

  private:
    ProfilePtr profile_ = sharedBuiltinProfile();
    std::int32_t step_ = 0;
    std::int32_t requests_ = 0;
    bool timedOut_ = false;

    // The count stops at the largest 32-bit value rather than wrapping: after eleven years of
    // polling a stuck maximum is more honest than a count that starts again from a negative.
    void countRequest() {
        if (requests_ < INT32_MAX)
            ++requests_;
    }
};

}  // namespace tolv
