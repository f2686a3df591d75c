// The poll timer of a session under test, made through the session's environment
// (PollSessionEnv::createTimer, MainWindowEnv::createPollTimer) and driven from outside, so a
// test can wait for what the device has seen instead of for the clock. The session starts and
// stops it as it would the program's timer.
//   Manual:  it never ticks by itself; tick() ticks it.
//   Program: the program's own 500 ms timer ticks it as well, until halt().
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "session/pollsession.h"

namespace harness {

class TestPollTimer {
  public:
    enum class Ticks { Manual, Program };

    explicit TestPollTimer(Ticks ticks = Ticks::Manual) { state_->ticks = ticks; }

    // For the environment of one session; the handle follows the timer made last.
    tolv::PollTimerFactory factory() const {
        return [state = state_](std::function<void()> onTick) -> std::unique_ptr<tolv::PollTimer> {
            return std::make_unique<Timer>(state, std::move(onTick));
        };
    }

    // A session's environment with this timer and everything else the program's.
    tolv::PollSessionEnv sessionEnv() const {
        tolv::PollSessionEnv env;
        env.createTimer = factory();
        return env;
    }

    // Started by the session and not stopped by it since.
    bool isActive() const { return state_->active; }

    // A tick as the timer gives it, while the session has it running. True if it ticked.
    bool tick() const { return state_->fire(); }

    // The program's timer stops ticking until the session starts the timer again (its next
    // run); the test ticks from here.
    void halt() const {
        if (state_->program)
            state_->program->stop();
    }

    // Runs after each tick, the program timer's and tick()'s alike.
    void afterTick(std::function<void()> then) const { state_->afterTick = std::move(then); }

  private:
    struct State {
        Ticks ticks = Ticks::Manual;
        bool active = false;
        std::function<void()> onTick;  // the session's handler, while its timer lives
        std::function<void()> afterTick;
        tolv::QtPollTimer* program = nullptr;

        bool fire() {
            if (!active || !onTick)
                return false;
            onTick();
            if (afterTick)
                afterTick();
            return true;
        }
    };

    class Timer final : public tolv::PollTimer {
      public:
        Timer(std::shared_ptr<State> state, std::function<void()> onTick)
            : state_(std::move(state)) {
            state_->onTick = std::move(onTick);
            state_->active = false;
            if (state_->ticks == Ticks::Program) {
                program_ = std::make_unique<tolv::QtPollTimer>([s = state_.get()] { s->fire(); });
                state_->program = program_.get();
            }
        }
        ~Timer() override {
            state_->onTick = nullptr;
            state_->active = false;
            state_->program = nullptr;
        }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

        void start() override {
            state_->active = true;
            if (program_)
                program_->start();
        }
        void stop() override {
            state_->active = false;
            if (program_)
                program_->stop();
        }
        bool isActive() const override { return state_->active; }

      private:
        std::shared_ptr<State> state_;
        std::unique_ptr<tolv::QtPollTimer> program_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace harness
