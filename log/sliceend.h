// Long work on the UI thread (copying, finding and saving a large log) is cut into slices; a
// slice ends when its SliceEnd has passed and the work goes on between the window's events.
#pragma once

#include <chrono>

namespace tolv {

// The end of one slice of work. The first look never finds it passed, so every slice makes
// progress however short it is or however late the thread got to it.
class SliceEnd {
  public:
    explicit SliceEnd(std::chrono::nanoseconds length)
        : at_(std::chrono::steady_clock::now() + length) {}
    bool passed() const {
        if (!looked_) {
            looked_ = true;
            return false;
        }
        return std::chrono::steady_clock::now() >= at_;
    }

  private:
    std::chrono::steady_clock::time_point at_;
    mutable bool looked_ = false;
};

}  // namespace tolv
