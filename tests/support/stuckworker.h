// A serial worker that ignores the stop request until the test lets it go: what a shut-down
// must bound its wait against.
#pragma once

#include <atomic>

#include "serial/worker.h"

namespace testsupport {

class StuckWorker : public tolv::SerialWorker {
  public:
    using SerialWorker::SerialWorker;
    std::atomic<bool> release{false};

  protected:
    void run() override {
        while (!release)
            msleep(1);
    }
};

}  // namespace testsupport
