// What a run has done so far, tallied from the poll cycle's effects: plain counters, 64-bit so
// that they never stop or wrap however long a run lasts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "poll/pollcycle.h"
#include "poll/replytimes.h"

namespace tolv {

struct RunTally {
    // Per-step figures for the built-in device's three steps, or for a device of `steps`.
    RunTally() : RunTally(3) {}
    explicit RunTally(std::size_t steps)
        : stepRequests(steps), stepRightReplies(steps), wrongReplies(steps), timeOuts(steps),
          replyTimes(steps) {}

    std::size_t steps() const { return stepRequests.size(); }

    std::int64_t cycles = 0;       // cycles begun (ticks)
    std::int64_t rightCycles = 0;  // cycles with every reply right before the next tick
    std::int64_t requests = 0;     // request frames queued (the session's count)
    // Of the frames queued, the ones the worker wrote to the port, and the ones a newer frame
    // replaced in the pending-command slot before they were written (the device never saw
    // them). A frame still waiting in the slot is neither yet.
    std::int64_t framesWritten = 0;
    std::int64_t framesReplaced = 0;
    std::int64_t rightReplies = 0;
    // By step: the requests queued and the right replies; the sums are `requests` and
    // `rightReplies`.
    std::vector<std::int64_t> stepRequests;
    std::vector<std::int64_t> stepRightReplies;
    std::vector<std::int64_t> wrongReplies;  // by step
    std::vector<std::int64_t> timeOuts;      // incomplete cycles, by the reply they lacked
    // Parity errors and breaks the port reported during the run; the session sets it, the
    // cycle knows nothing of the line.
    std::int64_t lineErrors = 0;
    // The port lost during the run and opened again: how often, for how long in all and at the
    // longest (an outage still going on counts up to now), and the cycles left incomplete while
    // it was away, which are the rig's fault, not the device's, and so not in timeOuts.
    std::int64_t outages = 0;
    std::chrono::milliseconds outageTime{0};
    std::chrono::milliseconds longestOutage{0};
    std::int64_t outageTimeOuts = 0;
    bool endedAway = false;  // the run ended while the port was away
    // Opens of the run (its first and each reopen) whose line settings the port refused: the
    // run went on with the line as the port kept it. The session sets it.
    std::int64_t linesRefused = 0;
    // By step: from a request's last byte written to the line end of the line taken as its
    // reply, right or wrong. Kept up to date by whoever keeps the times (the session).
    std::vector<ReplyTimeStats> replyTimes;
    // The reply times of the latest minute of the run that had any, all steps together, as the
    // timeline shows them: which minute (counted from the run's start) and its 95th percentile.
    struct MinuteReplies {
        std::int64_t minute = -1;  // none yet
        ReplyTime p95{0};
    };
    MinuteReplies minuteReplies;

    // `portAway`: the port was lost and not yet back when the event came.
    void record(const PollEffects& fx, bool portAway = false) {
        const auto n = static_cast<std::int32_t>(steps());
        if (fx.timedOut >= 1 && fx.timedOut <= n) {
            if (portAway)
                ++outageTimeOuts;
            else
                ++timeOuts[static_cast<std::size_t>(fx.timedOut - 1)];
        }
        if (fx.cycleStarted) {
            ++cycles;
            cycleRight_ = true;
        }
        if (fx.answered >= 1 && fx.answered <= n) {
            if (fx.right) {
                ++rightReplies;
                ++stepRightReplies[static_cast<std::size_t>(fx.answered - 1)];
            } else {
                ++wrongReplies[static_cast<std::size_t>(fx.answered - 1)];
                cycleRight_ = false;
            }
            if (fx.answered == n && cycleRight_)
                ++rightCycles;
        }
        if (fx.frame != nullptr) {
            ++requests;
            if (fx.requestStep >= 1 && fx.requestStep <= n)
                ++stepRequests[static_cast<std::size_t>(fx.requestStep - 1)];
        }
    }

    std::int64_t wrongTotal() const {
        return std::accumulate(wrongReplies.begin(), wrongReplies.end(), std::int64_t{0});
    }
    std::int64_t timeOutTotal() const {
        return std::accumulate(timeOuts.begin(), timeOuts.end(), std::int64_t{0});
    }
    // One outage of `length` is over (or taken as far as it has gone).
    void addOutageTime(std::chrono::milliseconds length) {
        outageTime += length;
        longestOutage = std::max(longestOutage, length);
    }

    // Every reply so far was right and on time.
    bool clean() const { return wrongTotal() == 0 && timeOutTotal() == 0; }

  private:
    bool cycleRight_ = false;  // no wrong reply yet in the current cycle
};

}  // namespace tolv
