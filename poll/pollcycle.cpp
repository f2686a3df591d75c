/*
 * Moves a step number on with ticks and received lines and returns the consequences as data. The
 * frame pointers it returns point into the profile the cycle holds, so they must be used before
 * that profile is replaced.
 */
#include "poll/pollcycle.h"

#include "poll/replymatch.h"

namespace tolv {

PollEffects PollCycle::judgeCycle() {
    PollEffects fx;
    if (step_ >= 1 && step_ <= steps()) {
        if (!timedOut_)
            fx.log = "Timeout Antwort: " + std::to_string(step_);
        timedOut_ = true;
        fx.timedOut = step_;
    } else {
        timedOut_ = false;
    }
    return fx;
}

PollEffects PollCycle::tick() {
    PollEffects fx = judgeCycle();
    // Only after judgeCycle(), which reads from step_ how far the previous cycle came.
    step_ = 1;
    fx.frame = &profile_->steps.front().request;
    fx.requestStep = 1;
    fx.cycleStarted = true;
    countRequest();
    return fx;
}

PollEffects PollCycle::receiveLine(std::string_view line) {
    PollEffects fx;
    if (step_ < 1 || step_ > steps())
        return fx;
    const auto index = static_cast<std::size_t>(step_ - 1);
    fx.answered = step_;
    fx.right = replyMatches(profile_->steps[index].reply, line);
    if (!fx.right) {
        fx.log = "Falsche Antwort " + std::to_string(step_) + ": ";
        fx.log->append(line);
    }
    // With three steps the third line leaves step_ at 4, and further lines are ignored until the
    // next tick.
    ++step_;
    if (index + 1 < profile_->steps.size()) {
        fx.frame = &profile_->steps[index + 1].request;
        fx.requestStep = step_;
        countRequest();
    }
    return fx;
}

}  // namespace tolv
