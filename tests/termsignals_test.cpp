// SIGTERM and SIGINT turned into calls on the event loop's thread, however many come at once.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "platform/termsignals.h"
#include "support/app.h"

namespace {

using namespace std::chrono_literals;

// Raises `count` signals on a thread of its own, the loop not running meanwhile; true when they
// were all handled within the bound (a handler that blocks keeps its thread forever).
bool raiseOnAThread(int count) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, count] {
        for (int i = 0; i < count; ++i)
            std::raise(i % 2 == 0 ? SIGTERM : SIGINT);
        *done = true;
    }).detach();
    for (int waited = 0; !*done && waited < 30000; waited += 10)
        std::this_thread::sleep_for(10ms);
    return *done;
}

TEST(TermSignals, AStormOfSignalsNeverBlocksAndEachLaterSignalStillWakesTheLoop) {
    testsupport::app();
    tolv::catchTerminateSignals();
    QObject context;
    int calls = 0;
    tolv::onTerminateSignal(&context, [&calls] { ++calls; });

    // Far more than the pipe holds before the loop reads any.
    ASSERT_TRUE(raiseOnAThread(20000)) << "a signal handler blocked";
    EXPECT_TRUE(testsupport::waitUntil([&] { return calls >= 1; }));

    testsupport::serveFor(50);  // whatever the storm left is read
    // The pipe is drained at a wake-up, not read a signal at a time.
    EXPECT_LE(calls, 2);
    const int after = calls;
    ASSERT_TRUE(raiseOnAThread(1));
    EXPECT_TRUE(testsupport::waitUntil([&] { return calls > after; }));
}

}  // namespace
