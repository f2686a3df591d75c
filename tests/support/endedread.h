// A read of the serial port on another thread, checked to be waiting, then ended from this one:
// how the tests see that a wait ends for a wake-up or a control operation, on every OS.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "serial/serialport.h"

namespace testsupport {

struct EndedRead {
    std::string got = "unset";
    std::chrono::steady_clock::duration took{};
};

// A read of `timeoutMs` on another thread; once it has waited `settle` without returning,
// `end` runs here.
inline EndedRead readEndedBy(tolv::SerialPort& port, int timeoutMs,
                             const std::function<void()>& end,
                             std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
    EndedRead r;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        const auto start = std::chrono::steady_clock::now();
        r.got = port.read(timeoutMs);
        r.took = std::chrono::steady_clock::now() - start;
        returned = true;
    });
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(returned) << "the read did not wait";
    end();
    reader.join();
    return r;
}

}  // namespace testsupport
