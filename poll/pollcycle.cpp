#include "poll/pollcycle.h"

#include "poll/frames.h"

namespace tolv {

PollEffects PollCycle::judgeCycle() {
    PollEffects fx;
    if (FState >= 1 && FState <= 3) {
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
    fx.frame = &CMD1;
    fx.cycleStarted = true;
    countRequest();
    return fx;
}

PollEffects PollCycle::receiveLine(std::string_view line) {
    struct Step {
        const std::string* expected;
        const std::string* next;  // frame queued after this reply, none after the last
    };
    static const Step steps[] = {{&REPLY1, &CMD2}, {&REPLY2, &CMD3}, {&REPLY3, nullptr}};

    PollEffects fx;
    if (FState < 1 || FState > 3)
        return fx;
    const Step& step = steps[FState - 1];
    fx.answered = FState;
    fx.right = line == *step.expected;
    if (!fx.right) {
        fx.log = "Falsche Antwort " + std::to_string(FState) + ": ";
        fx.log->append(line);
    }
    ++FState;
    if (step.next != nullptr) {
        fx.frame = step.next;
        countRequest();
    }
    return fx;
}

}  // namespace tolv
