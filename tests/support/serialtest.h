// What the serial port tests of every OS share: reading a reply, and seeing that a wait ends for
// a wake-up or a control operation.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "serial/serialport.h"

namespace testsupport {

// Reads until `want` bytes came or 3 s passed.
inline std::string readAtLeast(tolv::SerialPort& port, std::size_t want) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline)
        got += port.read(10);
    return got;
}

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

// Each control operation in turn, on a thread of its own, while the caller's I/O thread waits in
// a read without time-out (given `settle` to get there): none may wait for that read to end.
inline void controlOperationsReturnWhileReading(tolv::SerialPort& port,
                                                std::chrono::milliseconds settle) {
    const std::function<void()> operations[] = {
        [&] { (void)port.setLine({}); },
        [&] { port.setRts(true); },
        [&] { port.setDtr(true); },
        [&] { port.purge(); },
    };
    for (const auto& op : operations) {
        std::this_thread::sleep_for(settle);
        auto done = std::async(std::launch::async, op);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
}

}  // namespace testsupport
