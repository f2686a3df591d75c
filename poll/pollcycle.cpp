#include "poll/pollcycle.h"

#include "poll/replymatch.h"

namespace tolv {

PollEffects PollCycle::judgeCycle() {
    PollEffects fx;
    if (FState >= 1 && FState <= steps()) {
        if (!FTimedOut)
            fx.log = "Timeout Antwort: " + std::to_string(FState);
        FTimedOut = true;
        fx.timedOut = FState;
    } else {
        FTimedOut = false;
    }
    return fx;
}

PollEffects PollCycle::tick() {
    PollEffects fx = judgeCycle();
    FState = 1;
    fx.frame = &profile_->steps.front().request;
    fx.requestStep = 1;
    fx.cycleStarted = true;
    countRequest();
    return fx;
}

PollEffects PollCycle::receiveLine(std::string_view line) {
    PollEffects fx;
    if (FState < 1 || FState > steps())
        return fx;
    const auto index = static_cast<std::size_t>(FState - 1);
    fx.answered = FState;
    fx.right = replyMatches(profile_->steps[index].reply, line);
    if (!fx.right) {
        fx.log = "Falsche Antwort " + std::to_string(FState) + ": ";
        fx.log->append(line);
    }
    ++FState;
    if (index + 1 < profile_->steps.size()) {
        fx.frame = &profile_->steps[index + 1].request;
        fx.requestStep = FState;
        countRequest();
    }
    return fx;
}

}  // namespace tolv
